// Round-trips a call, keeps a token in local storage and tells the test application what it saw.
import { invoke, listen, Bridge, ShellWindow, convertFileSrc } from './bridge/index.js';

// For the browser tests, which call commands from the page.
window.zeltoInvoke = invoke;
window.zeltoConvertFileSrc = convertFileSrc;
window.zeltoListen = listen;

async function main() {
  const config = await invoke('test_config');
  const echoed = await invoke('echo', { value: `round trip from ${config.label}` });
  const stored = localStorage.getItem('zelto-test-token');
  if (config.token) localStorage.setItem('zelto-test-token', config.token);
  document.getElementById('status').textContent = echoed;
  document.body.dataset.echo = echoed;
  if (location.protocol === 'zelto:') {
    // The window never leaves the application's pages: if this navigation went ahead, the page
    // would be gone and never report.
    location.assign('https://example.invalid/');
    await new Promise((r) => setTimeout(r, 300));
  }
  const image = config.image ? await imageWidth(convertFileSrc(config.image)) : null;
  const self = ShellWindow.current();
  const facts = { decorated: await self.isDecorated(), size: await self.innerSize() };
  if (location.protocol === 'zelto:') {
    await invoke('hide_window');
    facts.visibleWhenHidden = await self.isVisible();
    await invoke('reveal_window');
    facts.visibleWhenRevealed = await self.isVisible();
  }
  document.body.classList.add('ok');
  await invoke('report', {
    image,
    facts,
    label: Bridge.current().label,
    echo: echoed,
    stored,
    inline: document.body.dataset.inline ?? null,
    origin: location.origin,
  });
  await invoke('page_ready');
}

function imageWidth(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve('not loaded');
    img.src = src;
  });
}

main().catch((error) => {
  document.body.classList.add('failed');
  document.getElementById('status').textContent = String(error);
  invoke('report', { error: String(error) }).catch(() => {});
});

// Runs the scenario named by the address's query against the shell's services, reports what it saw
// to the test application and asks it to exit. Without a query the test drives the page itself.
const { invoke, services, clipboard } = window.zeltoPorts;

const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error: String(error) }));

const scenarios = {
  // The clipboard's image as an image resource: its size and pixels, then gone after close.
  async 'clipboard-image'() {
    const read = await outcome(services.clipboardImage.read());
    if (read.error) return { read };
    const rid = read.value;
    const size = await services.image.size(rid);
    const rgba = await services.image.rgba(rid);
    const closed = await outcome(services.resources.close(rid));
    return {
      rid,
      size,
      bytes: rgba instanceof Uint8Array,
      rgba: Array.from(rgba),
      closed,
      sizeAfterClose: await outcome(services.image.size(rid)),
      closeAgain: await outcome(services.resources.close(rid)),
    };
  },
  async 'clipboard-text'() {
    return { text: await outcome(clipboard.readText()) };
  },

  // The shell's answer and the page's own notification permission; other permissions are refused.
  async notification() {
    const granted = await outcome(services.notification.isPermissionGranted());
    const web = Notification.permission;
    const place = await new Promise((resolve) => {
      setTimeout(() => resolve('no answer'), 10000);
      navigator.geolocation.getCurrentPosition(
        () => resolve('granted'),
        (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : `failed ${e.code}`),
      );
    });
    return { granted, web, location: place };
  },
};

async function main() {
  const name = decodeURIComponent(location.search.slice(1));
  const scenario = scenarios[name];
  if (!scenario) return;
  const result = await scenario().catch((error) => ({ failed: String(error) }));
  document.getElementById('status').textContent = 'done';
  await invoke('report', { scenario: name, result });
  await invoke('exit', { code: 0 });
}

main();

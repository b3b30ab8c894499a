// Keeps the keys typed into the window before the application's script runs (it takes them over):
// the page has the keyboard then, no field does.
(() => {
  const keys = [];
  const keep = (e) => {
    if (e.target !== document.body && e.target !== document.documentElement) return;
    keys.push({ key: e.key, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey, isComposing: e.isComposing });
    if (!e.ctrlKey && !e.altKey && !e.metaKey) e.preventDefault();
  };
  addEventListener('keydown', keep, true);
  window.zeltoEarlyKeys = { keys, stop: () => removeEventListener('keydown', keep, true) };
})();

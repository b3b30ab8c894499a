// The front end's ports for the test pages, bundled with what they import: a page that loads this
// finds them on `window.zeltoPorts`. It brings its own bridge, so such a page loads no other copy.
import { Bridge, clipboardImage, image, invoke, notification, resources } from '../../../frontend/src/app/ports/bridge/index';
import { ClipboardPort, FileSystemPort } from '../../../frontend/src/app/ports/files.port';
import { bridgeNative } from '../../../frontend/src/app/ports/native';

const native = bridgeNative();

(window as unknown as { zeltoPorts: unknown }).zeltoPorts = {
  label: () => Bridge.current().label,
  invoke,
  files: new FileSystemPort(native),
  clipboard: new ClipboardPort(native),
  services: { clipboardImage, image, resources, notification },
};

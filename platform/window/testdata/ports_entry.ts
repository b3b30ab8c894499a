// The front end's ports for the test pages, bundled with what they import: a page that loads this
// finds them on `window.zeltoPorts`. It brings its own bridge, so such a page loads no other copy.
// The ports' calls are recorded with their outcome, so a test knows when one has been answered.
import { Bridge, clipboardImage, image, invoke, notification, resources } from '../../../frontend/src/app/ports/bridge/index';
import { ClipboardPort, FileSystemPort } from '../../../frontend/src/app/ports/files.port';
import { Native, bridgeNative } from '../../../frontend/src/app/ports/native';

interface Answered {
  command: string;
  ok: boolean;
  value: unknown;
}

const answered: Answered[] = [];
const live = bridgeNative();
const native: Native = {
  get label() {
    return live.label;
  },
  invoke: <T>(command: string, args?: Record<string, unknown>) =>
    live.invoke<T>(command, args).then(
      (value) => {
        answered.push({ command, ok: true, value });
        return value;
      },
      (error: unknown) => {
        answered.push({ command, ok: false, value: error });
        throw error;
      },
    ),
  listen: live.listen,
  channel: live.channel,
};

(window as unknown as { zeltoPorts: unknown }).zeltoPorts = {
  label: () => Bridge.current().label,
  invoke,
  answered,
  files: new FileSystemPort(native),
  clipboard: new ClipboardPort(native),
  services: { clipboardImage, image, resources, notification },
};

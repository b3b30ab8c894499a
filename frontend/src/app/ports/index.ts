// The native boundary: everything the front end asks of the application goes through these.
export type { ListenTarget, Native, NativeChannel, UnlistenFn } from './native.js';
export { SESSION_TOKEN_VARIABLE, bridgeNative, terminalEvent } from './native.js';
export * from './host-error.js';
export * from './invoke.js';
export * from './events.js';
export * from './log.js';
export * from './pty.port.js';
export * from './window.port.js';
export * from './app.port.js';
export * from './files.port.js';
export * from './database.port.js';
export * from './hosts.port.js';
export * from './questions.port.js';
export * from './notification.port.js';
export * from './menu.port.js';
export { NATIVE, providePorts } from './providers.js';
export {
  AckCoalescer,
  HIDDEN_UNPARSED_ALLOWANCE,
  type OutputHandle,
  type OutputListener,
  OutputMessage,
  TerminalSize,
  validSize,
} from './output-channel.js';

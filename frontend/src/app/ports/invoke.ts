// Calling commands: typed ones fail with a `HostError`, plain ones with the native value as it is.
import { Native } from './native.js';
import { toHostError } from './host-error.js';

export async function typed<T = void>(native: Native, command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await native.invoke<T>(command, args);
  } catch (e) {
    throw toHostError(e);
  }
}

// Async so that a facade that throws at once (no bridge on this page) still rejects.
export async function plain<T = void>(native: Native, command: string, args: Record<string, unknown> = {}): Promise<T> {
  return native.invoke<T>(command, args);
}

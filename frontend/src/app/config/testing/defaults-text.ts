// The built-in defaults text, taken from the native source that embeds it, so that the front end's
// tests read the same lines as the application (the executable's own output is checked in e2e).
import nativeSource from '../../../../../src/config/defaults.cpp?raw';
import cmakeLists from '../../../../../CMakeLists.txt?raw';
import { defaultsTextFromSource } from './defaults-source';

export function builtInDefaultsText(): string {
  return defaultsTextFromSource(nativeSource, cmakeLists);
}

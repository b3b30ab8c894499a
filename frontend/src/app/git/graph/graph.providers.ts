// The window's avatar cache: pictures kept in "cache/avatars" under the data folder, asked of the
// service only while `feature.git.avatars` is on. Made on first use by the git view, it then lives
// as long as the window.
import { DestroyRef, InjectionToken, inject } from '@angular/core';
import { ConfigService } from '../../config/config.service.js';
import { EnvironmentService } from '../../config/environment.service.js';
import { FileSystemPort } from '../../ports/files.port.js';
import { AvatarCache } from './avatar-cache.js';

/** `feature.git.avatars` of a checked configuration tree ("on" unless it says "off"). */
export function avatarsOn(config: unknown): boolean {
  const feature = (config as { feature?: { git?: { avatars?: unknown } } } | null)?.feature;
  return feature?.git?.avatars !== 'off';
}

export const AVATAR_CACHE = new InjectionToken<AvatarCache>('AvatarCache', {
  providedIn: 'root',
  factory: () => {
    const files = inject(FileSystemPort);
    const environment = inject(EnvironmentService);
    let enabled = true;
    const subscription = inject(ConfigService).config$.subscribe((c) => (enabled = avatarsOn(c)));
    inject(DestroyRef).onDestroy(() => subscription.unsubscribe());
    return new AvatarCache({
      files: {
        readDir: (p) => files.readDir(p),
        readTextFile: (p) => files.readTextFile(p),
        writeTextFile: (p, t) => files.writeTextFile(p, t),
        mkdir: (p, o) => files.mkdir(p, o),
        remove: (p) => files.remove(p),
      },
      folder: async () => `${environment.configDir.replace(/\/+$/, '')}/cache/avatars`,
      enabled: () => enabled,
    });
  },
});

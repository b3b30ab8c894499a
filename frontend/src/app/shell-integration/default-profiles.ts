// The shell profiles a configuration gets when it has none: one per installed shell that has
// integration support, the platform's preferred shell first.
import type { Platform } from '../config/config-parser.js';
import { ConfigTree, deepCopy, getAt, isPlainObject, setAt } from '../config/config-tree.js';
import type { ShellInfo, ShellListPort } from '../ports/app.port.js';
import type { ShellSupport } from './shell-support.js';

const MISSING_WEIGHT = 99;

export interface DetectedShell {
  shell: ShellInfo;
  support: ShellSupport;
}

/** The installed shells that have a record, sorted by the platform's weight (stable for ties). */
export async function detect(
  shells: Pick<ShellListPort, 'load'>,
  records: readonly ShellSupport[],
  platform: Platform,
): Promise<DetectedShell[]> {
  const installed = await shells.load();
  const detected: DetectedShell[] = [];
  for (const shell of installed) {
    const support = records.find((r) => r.shellType === shell.shell_type);
    if (support) detected.push({ shell, support });
  }
  const weight = (d: DetectedShell) => d.support.sortWeightByOs[platform] ?? MISSING_WEIGHT;
  return detected.sort((a, b) => weight(a) - weight(b));
}

/**
 * The configuration with a profile per detected shell, when it has no shell profiles; otherwise
 * unchanged (the same object). Names are the record's profile name, then the name with 2, 3, ...
 */
export function apply(config: ConfigTree, detected: readonly DetectedShell[], platform: Platform): ConfigTree {
  const existing = getAt(config, ['shell', 'profiles']);
  if (isPlainObject(existing) && Object.keys(existing).length > 0) return config;
  if (detected.length === 0) return config;
  const next = deepCopy(config);
  const profiles: ConfigTree = isPlainObject(existing) ? deepCopy(existing) : {};
  const taken = (name: string) => Object.prototype.hasOwnProperty.call(profiles, name);
  const added: string[] = [];
  for (const { shell, support } of detected) {
    let name = support.profileName;
    for (let n = 2; taken(name); n++) name = `${support.profileName}${n}`;
    const profile: ConfigTree = {
      shell_type: support.shellType,
      path: shell.path,
      args: [...(support.defaultArgumentsByOs[platform] ?? [])],
      env: {},
      working_dir: '~',
      load_user_rc: true,
      enable_shell_integration: true,
      inject_zelto_cli: true,
    };
    setAt(profiles, [name], profile);
    added.push(name);
  }
  setAt(next, ['shell', 'profiles'], profiles);
  setAt(next, ['shell', 'order'], added);
  const current = getAt(next, ['shell', 'default']);
  const keepDefault = typeof current === 'string' && taken(current);
  if (!keepDefault) setAt(next, ['shell', 'default'], added[0]!);
  return next;
}

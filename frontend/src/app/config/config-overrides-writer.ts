// Renders the values of a configuration that differ from the defaults as settings text, as written
// when the settings file is first created.
import { ConfigTree, deepEqual, getOwn, isPlainObject, setOwn } from './config-tree';
import { quoteText } from './config-text';

export const KEYBIND = 'keybind';

function renderScalar(value: unknown, inList: boolean): string {
  if (typeof value === 'string') return quoteText(value, inList);
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

/** What of `config` differs from `defaults`; undefined when nothing does. */
function difference(config: unknown, defaults: unknown, key: string, depth: number): unknown {
  if (Array.isArray(config)) {
    if (Array.isArray(defaults) && deepEqual(config, defaults)) return undefined;
    if (
      depth === 1 &&
      key === KEYBIND &&
      Array.isArray(defaults) &&
      defaults.length <= config.length &&
      defaults.every((d, i) => deepEqual(d, config[i]))
    ) {
      const added = config.slice(defaults.length);
      return added.length === 0 ? undefined : added;
    }
    return config;
  }
  if (isPlainObject(config)) {
    const out: ConfigTree = {};
    for (const k of Object.keys(config)) {
      const d = difference(config[k], isPlainObject(defaults) ? getOwn(defaults, k) : undefined, k, depth + 1);
      if (d !== undefined) setOwn(out, k, d);
    }
    return Object.keys(out).length === 0 ? undefined : out;
  }
  return config === defaults ? undefined : config;
}

/** One line of settings text: a key and its rendered value; `keybind` gives one line per entry. */
export type SettingTextLine = readonly [key: string, value: string];

function render(value: unknown, key: string, atRoot: boolean, out: SettingTextLine[]): void {
  if (isPlainObject(value)) {
    for (const k of Object.keys(value).sort()) render(value[k], key === '' ? k : `${key}.${k}`, false, out);
  } else if (Array.isArray(value) && atRoot && key === KEYBIND) {
    for (const entry of value) out.push([KEYBIND, renderScalar(entry, false)]);
  } else {
    out.push([key, ConfigOverridesWriter.renderDotValue(value)]);
  }
}

export class ConfigOverridesWriter {
  /** Every value of `config` that differs from `defaults`, one line per key, keys sorted. */
  static toDotString(config: Record<string, unknown>, defaults: Record<string, unknown>): string {
    const lines = ConfigOverridesWriter.toLines(config, defaults);
    return lines.length === 0 ? '' : `${lines.map(([k, v]) => `${k} = ${v}`).join('\n')}\n`;
  }

  /** The lines of `toDotString`, as keys and rendered values. */
  static toLines(config: Record<string, unknown>, defaults: Record<string, unknown>): SettingTextLine[] {
    const diff = difference(config, defaults, '', 0);
    if (diff === undefined) return [];
    const lines: SettingTextLine[] = [];
    for (const k of Object.keys(diff as object).sort()) render((diff as Record<string, unknown>)[k], k, true, lines);
    return lines;
  }

  /** One value as written after "= ". */
  static renderDotValue(value: unknown): string {
    if (Array.isArray(value)) return `[${value.map((v) => renderScalar(v, true)).join(',')}]`;
    return renderScalar(value, false);
  }
}

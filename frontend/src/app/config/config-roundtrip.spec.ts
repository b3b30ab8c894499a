// Configurations generated from the schema survive being written as text and read back.
import { describe, expect, it } from 'vitest';
import type { z } from 'zod';
import { ConfigParser } from './config-parser';
import { ConfigOverridesWriter } from './config-overrides-writer';
import { ConfigTree } from './config-tree';
import {
  buildFullSettingsSchema,
  listItem,
  objectShape,
  recordValue,
  schemaKind,
  unionOptions,
  unwrapSchema,
} from './settings-schema';
import { builtInDefaultsText } from './testing/defaults-text';

const schema = buildFullSettingsSchema();
const DEFAULTS = builtInDefaultsText();

// A small seeded generator, so that a failure can be repeated.
function random(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(xs: readonly T[]): T => xs[int(xs.length)];
  return { next, int, pick };
}
type Random = ReturnType<typeof random>;

// Characters that need care in the settings text.
const TEXT_PARTS = ['a', 'Z', '9', ' ', ' ', '"', "'", ',', ', ', '#', '=', '[', ']', '\\', 'é', '-', '.'];

function text(r: Random, inList: boolean): string {
  for (;;) {
    let t = '';
    const n = r.int(8);
    for (let i = 0; i < n; i++) t += r.pick(TEXT_PARTS);
    // The one text a list cannot hold: both quote characters followed by a comma.
    if (inList && /"\s*,/.test(t) && /'\s*,/.test(t)) continue;
    return t;
  }
}

const name = (r: Random, prefix: string) => `${prefix}${r.pick(['a', 'b', 'c', 'x_1', 'y-2'])}`;
const hex = (r: Random) =>
  Array.from({ length: r.pick([3, 4, 6, 8]) }, () => r.pick([...'0123456789abcdefABCDEF'])).join('');

/** A value the node accepts and gives back unchanged; undefined when none was found. */
function value(r: Random, node: z.ZodType, inList = false): unknown {
  const n = unwrapSchema(node);
  const ok = (v: unknown) => {
    const p = n.safeParse(v);
    return p.success && JSON.stringify(p.data) === JSON.stringify(v);
  };
  for (let attempt = 0; attempt < 40; attempt++) {
    const v = candidate(r, n, inList);
    if (v !== undefined && ok(v)) return v;
  }
  return undefined;
}

function candidate(r: Random, n: z.ZodType, inList: boolean): unknown {
  const shape = objectShape(n);
  if (shape) return object(r, shape);
  const record = recordValue(n);
  if (record) {
    const out: Record<string, unknown> = {};
    for (let i = r.int(3); i > 0; i--) {
      const v = value(r, record);
      if (present(v)) out[name(r, 'k')] = v;
    }
    return out;
  }
  const item = listItem(n);
  if (item) return Array.from({ length: r.int(4) }, () => value(r, item, true)).filter((v) => v !== undefined);
  const options = unionOptions(n);
  if (options) return value(r, r.pick(options), inList);
  switch (schemaKind(n)) {
    case 'boolean':
      return r.next() < 0.5;
    case 'number':
      return r.pick([0, 1, 7, 100, 1000, -3, 0.5, 12.25]);
    case 'string':
      return text(r, inList);
    case 'enum':
      return r.pick((n as unknown as { options: unknown[] }).options);
    case 'literal':
      return r.pick([...(n._zod.def as unknown as { values: unknown[] }).values]);
    case 'pipe':
      // The hex colour and the feature mode: their checked forms.
      return r.pick([hex(r), 'on', 'off']);
    default:
      return undefined;
  }
}

// An empty group sets no line, so the text cannot hold one.
const present = (v: unknown) =>
  v !== undefined && !(typeof v === 'object' && v !== null && !Array.isArray(v) && Object.keys(v).length === 0);

function object(r: Random, shape: Record<string, z.ZodType>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, child] of Object.entries(shape)) {
    const required = !child.safeParse(undefined).success;
    const filled = schemaKind(child) !== 'object' && child.safeParse(undefined).data !== undefined;
    if (!required && !filled && r.next() < 0.6) continue;
    const v = value(r, child);
    if (present(v)) out[k] = v;
  }
  return out;
}

function keybindLine(r: Random): string {
  const trigger = r.pick(['', 'always:', 'performable:', 'broadcast:workspace:']);
  const combo = r.pick(['Ctrl+J', 'Ctrl+,', 'Ctrl+K>Ctrl+C', 'Alt+[']);
  const args = r.next() < 0.5 ? '' : `:${text(r, false)}`;
  return `${trigger}${combo}=${r.pick(['new_tab', 'send_text'])}${args}`;
}

/** A user tree the whole schema accepts as it is. */
function userTree(r: Random): ConfigTree {
  const shape = objectShape(schema)!;
  const out: ConfigTree = {};
  for (const [k, node] of Object.entries(shape)) {
    if (k === 'shell' || k === 'prompt' || k === 'keybind' || r.next() < 0.3) continue;
    const v = value(r, node);
    if (present(v)) out[k] = v as ConfigTree;
  }
  // Each keybind entry is a line of its own, so an empty list is no list.
  const keybind = Array.from({ length: r.int(3) }, () => keybindLine(r));
  if (keybind.length > 0) out['keybind'] = keybind;
  const profiles: Record<string, unknown> = {};
  for (let i = 1 + r.int(3); i > 0; i--) {
    profiles[name(r, 'p')] = value(r, ConfigParser.getSchemaAtDotPath(schema, 'shell.profiles.x')!);
  }
  const names = Object.keys(profiles);
  out['shell'] = { default: r.pick(names), order: names.filter(() => r.next() < 0.5), profiles } as ConfigTree;
  // New segments under names of their own: a user field of a default segment merges with its others.
  const segment = ConfigParser.getSchemaAtDotPath(schema, 'prompt.segment.x')!;
  const segments: Record<string, unknown> = {};
  for (let i = 1 + r.int(2); i > 0; i--) {
    const seg = value(r, segment) as Record<string, unknown> | undefined;
    if (seg) segments[name(r, 's')] = seg;
  }
  const segmentNames = Object.keys(segments);
  if (segmentNames.length > 0) {
    out['prompt'] = {
      active: 'mine',
      profile: { mine: { order: segmentNames, default_separator: text(r, false) } },
      segment: segments,
    } as ConfigTree;
  }
  return out;
}

describe('writing and reading back', () => {
  const defaultsTree = ConfigParser.parseConfigString(DEFAULTS, schema);

  it('gives back equal trees for configurations generated from the schema', () => {
    const r = random(20261231);
    for (let i = 0; i < 150; i++) {
      const user = userTree(r);
      const expected = ConfigParser.toConfigWithDiagnostics(defaultsTree, user, schema, 'linux');
      expect(expected.diagnostics, JSON.stringify(user)).toEqual([]);

      // The whole tree as text reads back as the same tree.
      const whole = ConfigOverridesWriter.toDotString(user, {});
      expect(ConfigParser.parseConfigString(whole, schema), whole).toEqual(user);

      // Its differences from the defaults, read with the defaults, give the same configuration.
      const differences = ConfigOverridesWriter.toDotString(user, defaultsTree);
      const read = ConfigParser.fromStringToConfig('linux', DEFAULTS, differences, schema);
      expect(read.diagnostics, differences).toEqual([]);
      expect(read.config, differences).toEqual(expected.config);
    }
    // 150 generated configurations: a machine busy with other builds may take longer than the default limit
  }, 60_000);

  it('keeps the texts the settings panel writes', () => {
    const separator = (ConfigParser.parseConfigString(DEFAULTS, schema)['terminal'] as ConfigTree)['word_separator'];
    for (const v of [separator, '', '  ', '"', "'", '"quoted"', 'a # b', ' x, y ']) {
      const line = `terminal.word_separator = ${ConfigOverridesWriter.renderDotValue(v)}`;
      expect(ConfigParser.parseConfigString(line, schema), line).toEqual({ terminal: { word_separator: v } });
    }
  });
});

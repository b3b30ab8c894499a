// Turns settings texts into value trees typed by the settings schema, merges the defaults with the
// user's tree and checks the result, falling back value by value to the defaults. Bad input never
// throws: every problem becomes a diagnostic.
import type { z } from 'zod';
import {
  ConfigTree,
  ConfigValue,
  TreePath,
  deepCopy,
  deepEqual,
  getAt,
  getOwn,
  isPlainObject,
  removeAt,
  setAt,
  setOwn,
} from './config-tree';
import { splitListItems, unquote } from './config-text';
import { isAdditive, listItem, objectShape, recordValue, unionOptions, unwrapSchema } from './settings-schema';

export type Platform = 'windows' | 'macos' | 'linux';

export interface ConfigDiagnostic {
  level: 'warning' | 'error';
  message: string;
  /** The line of the settings file the diagnostic is about, counted from 1, where it is known. */
  line?: number;
}

/** Where the values of the user's tree were set in the settings file. */
export interface LineLocator {
  /** The line of the value at a path (of that element, for a list element). */
  lineOf(path: TreePath, value?: unknown): number | undefined;
  /** Every line that sets the key at a path or a key below it. */
  linesUnder(path: TreePath): number[];
}

const NOWHERE: LineLocator = { lineOf: () => undefined, linesUnder: () => [] };

export interface ConfigParseResult {
  config: ConfigTree;
  diagnostics: ConfigDiagnostic[];
}

export const FONT_FALLBACKS: Readonly<Record<Platform, string>> = {
  macos: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, Liberation Mono, Courier New, monospace',
  windows: 'Consolas, Courier New, ui-monospace, SFMono-Regular, Menlo, Monaco, monospace',
  linux: 'Liberation Mono, DejaVu Sans Mono, ui-monospace, Consolas, monospace',
};

const GENERIC_FAMILIES = new Set(['monospace', 'sans-serif', 'serif', 'cursive', 'fantasy']);

export const DEFAULTS_USED_MESSAGE = 'Invalid configuration entries were ignored. Defaults were used where needed.';

const MAX_CHECK_ROUNDS = 10;
const LINE = /^([A-Za-z0-9_.-]+)\s*=\s*(.+)$/;
const NUMBER = /^-?\d+(?:\.\d+)?$/;

function accepts(node: z.ZodType, v: unknown): boolean {
  return node.safeParse(v).success;
}

function own(obj: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

function parseUntyped(v: string): ConfigValue {
  if (v === 'true' || v === 'false') return v === 'true';
  if (NUMBER.test(v)) return Number(v);
  if (v.startsWith('[') && v.endsWith(']')) {
    const inner = v.slice(1, -1).trim();
    if (inner === '') return [];
    return splitListItems(inner).map((piece) => {
      const p = piece.trim();
      return unquote(p) ?? parseUntyped(p);
    });
  }
  return v;
}

export class ConfigParser {
  /**
   * Parses the user's text (without its retired keys) and the defaults, then merges and checks them.
   * Diagnostics name the line of `fileText` (the settings file's own lines, at the start of the user's
   * text) where the refused value stands.
   */
  static fromStringToConfig(
    platform: Platform,
    defaultsText: string,
    userText: string,
    schema: z.ZodType,
    fileText: string = userText,
  ): ConfigParseResult {
    const user = ConfigParser.parseConfigString(userText, schema);
    deleteRetiredKeys(user);
    const defaults = ConfigParser.parseConfigString(defaultsText, schema);
    return ConfigParser.toConfigWithDiagnostics(
      defaults,
      user,
      schema,
      platform,
      ConfigParser.lineLocator(fileText, schema),
    );
  }

  static toConfigWithDiagnostics(
    defaultsTree: ConfigTree,
    userTree: ConfigTree,
    schema: z.ZodType,
    platform: Platform,
    locate: LineLocator = NOWHERE,
  ): ConfigParseResult {
    const diagnostics: ConfigDiagnostic[] = [];
    const merged = ConfigParser.mergeConfigValues(defaultsTree, userTree, schema);
    let tree: ConfigTree = isPlainObject(merged) ? deepCopy(merged) : {};
    for (let round = 0; round < MAX_CHECK_ROUNDS; round++) {
      repairShellProfiles(tree, diagnostics, locate);
      const checked = schema.safeParse(tree);
      if (checked.success) {
        return { config: applyFontFallback(checked.data as ConfigTree, platform), diagnostics };
      }
      const next = deepCopy(tree);
      if (!applyIssues(next, defaultsTree, checked.error.issues, diagnostics, locate)) break;
      tree = next;
    }
    let config: ConfigTree = {};
    for (const candidate of [defaultsTree, {}]) {
      const checked = schema.safeParse(deepCopy(candidate));
      if (checked.success) {
        config = checked.data as ConfigTree;
        break;
      }
    }
    diagnostics.push({ level: 'error', message: DEFAULTS_USED_MESSAGE });
    return { config: applyFontFallback(config, platform), diagnostics };
  }

  static parseConfigString(text: string, schema: z.ZodType): ConfigTree {
    const tree: ConfigTree = {};
    for (const { key, value, isList } of ConfigParser.settingLines(text, schema))
      store(tree, key.split('.'), value, isList);
    return tree;
  }

  /** The lines of a text that set a value, in order, each with its typed value and line number. */
  static settingLines(text: string, schema: z.ZodType): SettingLine[] {
    const out: SettingLine[] = [];
    text.split('\n').forEach((raw, i) => {
      const line = raw.replace(/\r$/, '').trim();
      if (line === '' || line.startsWith('#')) return;
      const m = LINE.exec(line);
      if (!m) return;
      const key = m[1];
      const node = ConfigParser.getSchemaAtDotPath(schema, key);
      const value = ConfigParser.parseValue(m[2], node);
      out.push({ key, value, line: i + 1, isList: node !== undefined && listItem(node) !== undefined });
    });
    return out;
  }

  /**
   * Finds the line of a text that set the value at a path: for a list element the line that gave
   * that element, for a key its last line (the one that won), for a group its first line.
   */
  static lineLocator(text: string, schema: z.ZodType): LineLocator {
    const lines = ConfigParser.settingLines(text, schema);
    if (lines.length === 0) return NOWHERE;
    const keyOf = (path: TreePath) => {
      const at = path.findIndex((s) => typeof s !== 'string');
      return { key: (at < 0 ? path : path.slice(0, at)).map(String).join('.'), element: at >= 0 };
    };
    const under = (key: string) => lines.filter((l) => l.key === key || l.key.startsWith(`${key}.`));
    return {
      lineOf(path, value) {
        const { key, element } = keyOf(path);
        if (key === '') return undefined;
        const own = lines.filter((l) => l.key === key);
        if (element && value !== undefined) {
          const found = own.find((l) => deepEqual(l.value, value));
          if (found) return found.line;
        }
        const last = own[own.length - 1];
        // a value that is not the file's (a `--set` override won) has no line in the file
        if (last) return isScalar(value) && !deepEqual(last.value, value) ? undefined : last.line;
        return under(key)[0]?.line;
      },
      linesUnder(path) {
        const { key } = keyOf(path);
        return key === '' ? [] : under(key).map((l) => l.line);
      },
    };
  }

  static parseValue(text: string, node: z.ZodType | undefined): ConfigValue {
    const v = text.trim();
    const quoted = unquote(v);
    if (quoted !== undefined) return quoted;
    if (node) {
      const s = unwrapSchema(node);
      if (accepts(s, v)) return v;
      if ((v === 'true' || v === 'false') && accepts(s, v === 'true')) return v === 'true';
      if (NUMBER.test(v) && accepts(s, Number(v))) return Number(v);
      const item = listItem(s);
      if (item) {
        if (v.startsWith('[') && v.endsWith(']')) {
          const inner = v.slice(1, -1).trim();
          const list = inner === '' ? [] : splitListItems(inner).map((p) => ConfigParser.parseValue(p, item));
          if (accepts(s, list)) return list;
        }
        const one = ConfigParser.parseValue(v, item);
        if (accepts(s, [one])) return one;
      }
    }
    return parseUntyped(v);
  }

  static mergeConfigValues(defaults: unknown, user: unknown, schema: z.ZodType | undefined): ConfigValue {
    if (user === undefined) return deepCopy(defaults) as ConfigValue;
    if (Array.isArray(defaults) || Array.isArray(user) || !isPlainObject(defaults) || !isPlainObject(user)) {
      return deepCopy(user) as ConfigValue;
    }
    const out: ConfigTree = {};
    const keys = [...Object.keys(defaults), ...Object.keys(user).filter((k) => !own(defaults, k))];
    for (const key of keys) {
      const child = schema ? ConfigParser.getChildSchema(schema, key) : undefined;
      const d = getOwn(defaults, key);
      const u = getOwn(user, key);
      if (isAdditive(child)) {
        const asList = (v: unknown): ConfigValue[] =>
          v === undefined ? [] : Array.isArray(v) ? (deepCopy(v) as ConfigValue[]) : [deepCopy(v) as ConfigValue];
        setOwn(out, key, [...asList(d), ...asList(u)]);
      } else {
        setOwn(out, key, ConfigParser.mergeConfigValues(d, u, child));
      }
    }
    return out;
  }

  /** The node at a dotted key, without its wrappers; undefined for an unknown key. */
  static getSchemaAtDotPath(schema: z.ZodType, key: string): z.ZodType | undefined {
    let node: z.ZodType | undefined = schema;
    for (const name of key.split('.')) {
      node = ConfigParser.getChildSchema(node, name);
      if (!node) return undefined;
    }
    return unwrapSchema(node);
  }

  /** An object's named field, a record's value node, or the first union option that has the field. */
  static getChildSchema(node: z.ZodType, name: string): z.ZodType | undefined {
    const shape = objectShape(node);
    if (shape) return own(shape, name) ? shape[name] : undefined;
    const value = recordValue(node);
    if (value) return value;
    for (const option of unionOptions(node) ?? []) {
      const child = ConfigParser.getChildSchema(option, name);
      if (child) return child;
    }
    return undefined;
  }

  static pathToString(path: TreePath): string {
    if (path.length === 0) return 'the config file';
    return `'${path.map((s) => (typeof s === 'number' ? `[${s}]` : String(s))).join('.')}'`;
  }
}

export interface SettingLine {
  key: string;
  value: ConfigValue;
  /** The line number, counted from 1. */
  line: number;
  isList: boolean;
}

function store(tree: ConfigTree, path: string[], value: ConfigValue, isList: boolean): void {
  let cur = tree;
  for (const seg of path.slice(0, -1)) {
    let next = getOwn(cur, seg);
    if (!isPlainObject(next)) {
      next = {};
      setOwn(cur, seg, next);
    }
    cur = next as ConfigTree;
  }
  const last = path[path.length - 1];
  const existing = getOwn(cur, last) as ConfigValue | undefined;
  if (isList && !Array.isArray(value)) {
    if (existing === undefined) setOwn(cur, last, [value]);
    else if (Array.isArray(existing)) existing.push(value);
    else setOwn(cur, last, [existing, value]);
  } else {
    setOwn(cur, last, value);
  }
}

/** Keys older versions wrote that no longer mean anything; dropped without a word. */
function deleteRetiredKeys(user: ConfigTree): void {
  removeAt(user, ['http_server']);
  const segments = getAt(user, ['prompt', 'segment']);
  if (isPlainObject(segments)) {
    for (const name of Object.keys(segments)) removeAt(user, ['prompt', 'segment', name, 'className']);
  }
}

/**
 * Drops profiles without a path (and their names from `shell.order`), drops the whole group when no
 * profile is left, and chooses a new `shell.default` when it named a dropped profile or is missing.
 * Runs before every check round: when a check has removed a `shell.default` that named no profile,
 * the next round picks one that exists instead of giving up on the group.
 */
function repairShellProfiles(tree: ConfigTree, diagnostics: ConfigDiagnostic[], locate: LineLocator): void {
  const shell = getOwn(tree, 'shell');
  if (!isPlainObject(shell)) return;
  const warn = (message: string, path?: TreePath) =>
    diagnostics.push(withLine({ level: 'warning', message }, path, locate));
  const profiles = getOwn(shell, 'profiles');
  const removed = new Set<string>();
  if (isPlainObject(profiles)) {
    for (const name of Object.keys(profiles)) {
      const profile = profiles[name];
      const path = isPlainObject(profile) ? getOwn(profile, 'path') : undefined;
      if (typeof path !== 'string' || path === '') {
        removeAt(profiles, [name]);
        removed.add(name);
        warn(`The shell profile '${name}' has no path and was left out.`, ['shell', 'profiles', name]);
      }
    }
  }
  const order = getOwn(shell, 'order');
  if (Array.isArray(order) && removed.size > 0) {
    setOwn(
      shell,
      'order',
      order.filter((n) => !(typeof n === 'string' && removed.has(n))),
    );
  }
  const names = isPlainObject(profiles) ? Object.keys(profiles) : [];
  if (names.length === 0) {
    removeAt(tree, ['shell']);
    warn('No shell profile is left. Zelto looks for your shells again.');
    return;
  }
  // A default that a check took out (it named no profile) is chosen anew as well.
  const current = getOwn(shell, 'default');
  if (typeof current === 'string' && !removed.has(current)) return;
  const cleanedOrder = getOwn(shell, 'order');
  const fromOrder = Array.isArray(cleanedOrder)
    ? cleanedOrder.find((n): n is string => typeof n === 'string' && names.includes(n))
    : undefined;
  const next = fromOrder ?? names[0];
  setOwn(shell, 'default', next);
  warn(`New terminals start with the shell profile '${next}'.`, ['shell', 'default']);
}

interface Issue {
  code: string;
  path: PropertyKey[];
  message: string;
  keys?: string[];
}

const isScalar = (v: unknown) => typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean';

function withLine(
  diagnostic: ConfigDiagnostic,
  path: TreePath | undefined,
  locate: LineLocator,
  value?: unknown,
): ConfigDiagnostic {
  const line = path && path.length > 0 ? locate.lineOf(path, value) : undefined;
  return line === undefined ? diagnostic : { ...diagnostic, line };
}

/** The unknown fields of one object: one warning per file line that sets them, the rest together. */
function unrecognized(
  path: TreePath,
  keys: readonly string[],
  locate: LineLocator,
  diagnostics: ConfigDiagnostic[],
): void {
  const message = (names: readonly string[]) =>
    `Unrecognized setting(s) in ${ConfigParser.pathToString(path)}: ${names.map((k) => `'${k}'`).join(', ')} — these will be ignored`;
  const found: { key: string; line: number }[] = [];
  const unplaced: string[] = [];
  for (const key of keys) {
    const lines = locate.linesUnder([...path, key]);
    if (lines.length === 0) unplaced.push(key);
    for (const line of lines) found.push({ key, line });
  }
  if (unplaced.length > 0) diagnostics.push({ level: 'warning', message: message(unplaced) });
  for (const { key, line } of found.sort((a, b) => a.line - b.line)) {
    diagnostics.push({ level: 'warning', message: message([key]), line });
  }
}

/** Applies one failed check's issues in order; true when the tree changed. */
function applyIssues(
  tree: ConfigTree,
  defaults: ConfigTree,
  issues: readonly Issue[],
  diagnostics: ConfigDiagnostic[],
  locate: LineLocator,
): boolean {
  let changed = false;
  // Removals wait until every issue has been looked at, so that taking out an element does not move
  // the elements later issues name.
  const removals: TreePath[] = [];
  const removedWarning = (path: TreePath, line: number | undefined) =>
    diagnostics.push({
      level: 'warning',
      message: `${ConfigParser.pathToString(path)}: Removed setting (no default available).`,
      ...(line === undefined ? {} : { line }),
    });
  for (const issue of issues) {
    const path = issue.path;
    if (issue.code === 'unrecognized_keys') {
      const keys = issue.keys ?? [];
      unrecognized(path, keys, locate, diagnostics);
      for (const k of keys) if (removeAt(tree, [...path, k])) changed = true;
      continue;
    }
    const refused = withLine(
      { level: 'error', message: `${ConfigParser.pathToString(path)}: ${issue.message}` },
      path,
      locate,
      getAt(tree, path),
    );
    diagnostics.push(refused);
    if (path.length === 0) continue;
    // A missing value without a default (a required field) stands for the nearest enclosing value.
    let target: TreePath = path;
    while (target.length > 0 && getAt(defaults, target) === undefined && getAt(tree, target) === undefined) {
      target = target.slice(0, -1);
    }
    if (target.length === 0) continue;
    const fallback = getAt(defaults, target);
    if (fallback !== undefined) {
      if (!deepEqual(getAt(tree, target), fallback) && setAt(tree, target, deepCopy(fallback))) changed = true;
    } else {
      removedWarning(target, refused.line);
      removals.push(target);
    }
  }
  return removeAll(tree, removals) || changed;
}

/** Removes the values at the paths as they stand now: list elements from the highest position down. */
function removeAll(tree: ConfigTree, paths: readonly TreePath[]): boolean {
  const fromLists = new Map<unknown[], Set<number>>();
  const fields: [ConfigTree, string][] = [];
  for (const path of paths) {
    const parent = getAt(tree, path.slice(0, -1));
    const last = path[path.length - 1];
    if (Array.isArray(parent) && typeof last === 'number' && last >= 0 && last < parent.length) {
      const set = fromLists.get(parent) ?? new Set<number>();
      set.add(last);
      fromLists.set(parent, set);
    } else if (isPlainObject(parent) && typeof last === 'string' && own(parent, last)) {
      fields.push([parent, last]);
    }
  }
  for (const [list, positions] of fromLists) {
    for (const p of [...positions].sort((a, b) => b - a)) list.splice(p, 1);
  }
  for (const [obj, key] of fields) delete obj[key];
  return fromLists.size > 0 || fields.length > 0;
}

function applyFontFallback(config: ConfigTree, platform: Platform): ConfigTree {
  const font = getOwn(config, 'font');
  const family = isPlainObject(font) ? getOwn(font, 'family') : undefined;
  if (typeof family !== 'string' || family === '') return config;
  let name = family.trim();
  const inner = name.length >= 2 ? unquote(name) : undefined;
  if (inner !== undefined) name = inner.trim();
  const list = FONT_FALLBACKS[platform];
  setOwn(
    font as ConfigTree,
    'family',
    name === '' || GENERIC_FAMILIES.has(name.toLowerCase()) ? list : `${name}, ${list}`,
  );
  return config;
}

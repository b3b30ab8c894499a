// What the settings panel and the agents' settings tools show: one descriptor per key walked from the
// settings schema (zod 4; the walk reads the nodes' definitions), rows of the current values, the
// panel's view of sections and blocks, and the parsing of a typed value. No Angular here.
import * as z from 'zod';
import { ConfigTree, getAt } from '../../config/config-tree';
import { HEX_DIGITS, SettingsMeta, recordPlaceholder } from '../../config/settings-schema';
import { Theme, DEFAULT_THEME } from '../../config/themes';
import { themeColorLines } from '../../config/config.service';

// ---------------------------------------------------------------------------------------------------
// Descriptors

export type SettingControl =
  | { kind: 'boolean' }
  | { kind: 'enum'; values: string[] }
  | { kind: 'number'; integer: boolean; min?: number; max?: number }
  | { kind: 'limit'; min: number }
  | { kind: 'string'; hexColor: boolean }
  | { kind: 'list'; item: SettingControl }
  | { kind: 'file-only'; type: string };

export interface SettingGroup {
  key: string;
  title: string;
  description: string;
}

export interface SettingDescriptor {
  key: string;
  section: string;
  groups: SettingGroup[];
  description: string;
  control: SettingControl;
  default: { base?: string; perOs: Record<string, string> };
  record?: string;
}

const MAX_WRAPPERS = 10;
const WRAPPERS = new Set(['optional', 'default', 'prefault', 'nullable', 'readonly', 'catch', 'nonoptional']);

interface Def {
  type: string;
  innerType?: z.ZodType;
  out?: z.ZodType;
  in?: z.ZodType;
  shape?: Record<string, z.ZodType>;
  valueType?: z.ZodType;
  options?: readonly z.ZodType[];
  element?: z.ZodType;
  entries?: Record<string, string | number>;
  values?: readonly unknown[];
  checks?: readonly { _zod: { def: { check: string; format?: string; value?: number; pattern?: RegExp } } }[];
}

function defOf(node: z.ZodType): Def {
  return node._zod.def as unknown as Def;
}

function metaOf(node: z.ZodType): SettingsMeta {
  return (z.globalRegistry.get(node) as SettingsMeta | undefined) ?? {};
}

/** The node under its wrappers (and a pre-processor's output), with the first description and title met. */
function strip(node: z.ZodType): { node: z.ZodType; description?: string; title?: string; additive: boolean } {
  let cur = node;
  let description: string | undefined;
  let title: string | undefined;
  let additive = false;
  for (let level = 0; ; level++) {
    const m = metaOf(cur);
    description ??= m.description;
    title ??= m.title;
    additive ||= m.additive === true;
    if (level >= MAX_WRAPPERS) break;
    const d = defOf(cur);
    const next = WRAPPERS.has(d.type)
      ? d.innerType
      : d.type === 'pipe' && defOf(d.in!).type === 'transform'
        ? d.out
        : undefined;
    if (!next) break;
    cur = next;
  }
  return { node: cur, description, title, additive };
}

/** "background_image" reads "Background image". */
export function humanize(key: string): string {
  const text = key.replace(/_/g, ' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function numberControl(d: Def): { kind: 'number'; integer: boolean; min?: number; max?: number } {
  const out: { kind: 'number'; integer: boolean; min?: number; max?: number } = { kind: 'number', integer: false };
  for (const c of d.checks ?? []) {
    const cd = c._zod.def;
    if (cd.check === 'number_format' && (cd.format === 'safeint' || cd.format === 'int32' || cd.format === 'uint32'))
      out.integer = true;
    else if (cd.check === 'greater_than' && cd.value !== undefined) out.min = cd.value;
    else if (cd.check === 'less_than' && cd.value !== undefined) out.max = cd.value;
  }
  return out;
}

function isHexString(d: Def): boolean {
  return (d.checks ?? []).some(
    (c) => c._zod.def.format === 'regex' && c._zod.def.pattern?.source === HEX_DIGITS.source,
  );
}

function literalOrEnumValues(node: z.ZodType): string[] | undefined {
  const d = defOf(node);
  if (d.type === 'enum') return Object.values(d.entries ?? {}).map(String);
  if (d.type === 'literal') return (d.values ?? []).map(String);
  return undefined;
}

/** The editor kind of a stripped node. */
function controlOf(node: z.ZodType, additive: boolean): SettingControl {
  if (additive) return { kind: 'file-only', type: 'lines' };
  const d = defOf(node);
  switch (d.type) {
    case 'boolean':
      return { kind: 'boolean' };
    case 'enum':
    case 'literal':
      return { kind: 'enum', values: literalOrEnumValues(node)! };
    case 'number':
      return numberControl(d);
    case 'string':
      return { kind: 'string', hexColor: isHexString(d) };
    case 'record':
      return { kind: 'file-only', type: 'map' };
    case 'object':
      return { kind: 'file-only', type: 'group' };
    case 'array': {
      const inner = strip(d.element!);
      const item = controlOf(inner.node, inner.additive);
      return item.kind === 'file-only' ? { kind: 'file-only', type: `${controlText(item)}[]` } : { kind: 'list', item };
    }
    case 'union': {
      const options = (d.options ?? []).map((o) => strip(o).node);
      const flat = options.map(literalOrEnumValues);
      if (options.length > 0 && flat.every((v) => v !== undefined))
        return { kind: 'enum', values: flat.flat() as string[] };
      if (options.length === 2) {
        const word = options.findIndex(
          (o) => defOf(o).type === 'literal' && (defOf(o).values ?? []).includes('unlimited'),
        );
        const number = options.findIndex((o) => defOf(o).type === 'number');
        if (word >= 0 && number >= 0 && word !== number) {
          return { kind: 'limit', min: numberControl(defOf(options[number])).min ?? 0 };
        }
      }
      if (options.length === 0) return { kind: 'file-only', type: '—' };
      return { kind: 'file-only', type: options.map((o) => controlText(controlOf(o, false))).join(' | ') };
    }
    default:
      return { kind: 'file-only', type: '—' };
  }
}

/** A control described as text, as the file-only types of unions show it. */
export function controlText(c: SettingControl): string {
  switch (c.kind) {
    case 'boolean':
      return 'boolean';
    case 'enum':
      return c.values.map((v) => `\`${v}\``).join(' | ');
    case 'number': {
      const base = c.integer ? 'integer' : 'number';
      if (c.min !== undefined && c.max !== undefined) return `${base} ${c.min}-${c.max}`;
      if (c.min !== undefined) return `${base} ≥ ${c.min}`;
      if (c.max !== undefined) return `${base} ≤ ${c.max}`;
      return base;
    }
    case 'limit':
      return `\`unlimited\` | integer ≥ ${c.min}`;
    case 'string':
      return c.hexColor ? 'hex color' : 'string';
    case 'list':
      return `${controlText(c.item)}[]`;
    case 'file-only':
      return c.type;
  }
}

interface WalkState {
  key: string;
  section: string;
  groups: SettingGroup[];
  fallbackDescription: string;
  record?: string;
}

function walk(
  node: z.ZodType,
  at: WalkState,
  name: string,
  defaults: ReadonlyMap<string, string>,
  out: Map<string, SettingDescriptor>,
): void {
  const s = strip(node);
  const d = defOf(s.node);
  if (d.type === 'object' && Object.keys(d.shape ?? {}).length > 0) {
    const groups = [
      ...at.groups,
      {
        key: at.key,
        title: s.title ?? (name.startsWith('<') ? name : humanize(name)),
        description: s.description ?? '',
      },
    ];
    for (const [field, child] of Object.entries(d.shape!)) {
      walk(
        child,
        { ...at, key: `${at.key}.${field}`, groups, fallbackDescription: at.fallbackDescription },
        field,
        defaults,
        out,
      );
    }
    return;
  }
  if (d.type === 'record' && d.valueType && !s.additive) {
    const placeholder = recordPlaceholder(node);
    const description = s.description ?? '';
    const groups = [...at.groups, { key: at.key, title: s.title ?? humanize(name), description }];
    walk(
      d.valueType,
      {
        key: `${at.key}.${placeholder}`,
        section: at.section,
        groups,
        fallbackDescription: description || at.fallbackDescription,
        record: at.record ?? at.key,
      },
      placeholder,
      defaults,
      out,
    );
    return;
  }
  if (d.type === 'union' && !s.additive && (d.options ?? []).some((o) => defOf(strip(o).node).type === 'object')) {
    for (const option of d.options!)
      walk(option, { ...at, fallbackDescription: s.description ?? at.fallbackDescription }, name, defaults, out);
    return;
  }
  if (out.has(at.key)) return;
  const base = defaults.get(at.key);
  out.set(at.key, {
    key: at.key,
    section: at.section,
    groups: at.groups,
    description: s.description ?? at.fallbackDescription,
    control: controlOf(s.node, s.additive),
    default: base === undefined ? { perOs: {} } : { base, perOs: {} },
    ...(at.record === undefined ? {} : { record: at.record }),
  });
}

/** Every key of the schema in order, with its section, groups, editor and default. */
export function buildDescriptors(schema: z.ZodType, defaults: ReadonlyMap<string, string>): SettingDescriptor[] {
  const root = defOf(strip(schema).node);
  const out = new Map<string, SettingDescriptor>();
  for (const [key, node] of Object.entries(root.shape ?? {})) {
    const s = strip(node);
    const kind = defOf(s.node).type;
    const grouping =
      kind === 'object' ||
      kind === 'record' ||
      kind === 'array' ||
      (kind === 'union' && (defOf(s.node).options ?? []).some((o) => defOf(strip(o).node).type === 'object'));
    const section = grouping ? (s.title ?? humanize(key)) : 'General';
    walk(node, { key, section, groups: [], fallbackDescription: '' }, key, defaults, out);
  }
  return [...out.values()];
}

const cache = new WeakMap<z.ZodType, { defaults: ReadonlyMap<string, string>; descriptors: SettingDescriptor[] }>();

/** The descriptors of a schema, built once per schema (and defaults map). */
export function settingDescriptors(schema: z.ZodType, defaults: ReadonlyMap<string, string>): SettingDescriptor[] {
  const hit = cache.get(schema);
  if (hit && hit.defaults === defaults) return hit.descriptors;
  const descriptors = buildDescriptors(schema, defaults);
  cache.set(schema, { defaults, descriptors });
  return descriptors;
}

// ---------------------------------------------------------------------------------------------------
// Rows

export interface DescriptionPart {
  text: string;
  code: boolean;
}

export interface SettingRow {
  key: string;
  section: string;
  groups: SettingGroup[];
  description: string;
  control: SettingControl;
  descriptionParts: DescriptionPart[];
  value: string;
  default?: string;
  modified: boolean;
  searchText: string;
}

export const THEME_KEY = 'color.theme';

/** Plain pieces and code pieces (between backticks). */
export function descriptionParts(text: string): DescriptionPart[] {
  const parts: DescriptionPart[] = [];
  text.split('`').forEach((piece, n) => {
    if (piece !== '') parts.push({ text: piece, code: n % 2 === 1 });
  });
  return parts;
}

export function valueText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) return value.map((v) => String(v)).join(',');
  if (typeof value === 'object') return '';
  return String(value);
}

function comparable(text: string): string {
  return text.trim().replace(/,\s+/g, ',');
}

/** Whether a value differs from a default text written with brackets and blanks after the commas. */
export function differsFromDefault(value: string, def: string | undefined): boolean {
  if (def === undefined) return true;
  let d = def.trim();
  if (d.startsWith('[') && d.endsWith(']')) d = d.slice(1, -1);
  return comparable(value) !== comparable(d);
}

const themeDefaultsCache = new Map<string, Map<string, string>>();

/** The keys a theme other than the built-in one sets, with its values. */
export function themeDefaults(theme: Theme): ReadonlyMap<string, string> {
  if (theme.id === DEFAULT_THEME.id) return new Map();
  let map = themeDefaultsCache.get(theme.id);
  if (!map) {
    map = new Map(
      themeColorLines(theme)
        .split('\n')
        .map((line) => {
          const at = line.indexOf(' = ');
          return [line.slice(0, at), line.slice(at + 3)] as [string, string];
        }),
    );
    themeDefaultsCache.set(theme.id, map);
  }
  return map;
}

export interface RowInputs {
  descriptors: readonly SettingDescriptor[];
  config: ConfigTree | null;
  userKeys: ReadonlySet<string>;
  theme: Theme;
  platform?: string;
}

function userSets(userKeys: ReadonlySet<string>, key: string): boolean {
  if (userKeys.has(key)) return true;
  for (const k of userKeys) if (k.startsWith(`${key}.`)) return true;
  return false;
}

/** The rows of the current configuration: one `map` row per record, no row for the theme. */
export function settingRows(inputs: RowInputs): SettingRow[] {
  const { descriptors, config, userKeys, theme } = inputs;
  const themed = themeDefaults(theme);
  const seenRecords = new Set<string>();
  const rows: SettingRow[] = [];
  for (const d of descriptors) {
    if (d.key === THEME_KEY) continue;
    let key = d.key;
    let groups = d.groups;
    let description = d.description;
    let control = d.control;
    let def: string | undefined;
    if (d.record !== undefined) {
      if (seenRecords.has(d.record)) continue;
      seenRecords.add(d.record);
      const own = d.groups.findIndex((g) => g.key === d.record);
      key = d.record;
      groups = own < 0 ? d.groups : d.groups.slice(0, own);
      description = (own < 0 ? undefined : d.groups[own].description) || d.description;
      control = { kind: 'file-only', type: 'map' };
    } else {
      def =
        themed.get(key) ??
        (inputs.platform !== undefined ? d.default.perOs[inputs.platform] : undefined) ??
        d.default.base;
    }
    const value = d.record !== undefined ? '' : valueText(getAt(config, key.split('.')));
    const modified = userSets(userKeys, key) && (d.record !== undefined || differsFromDefault(value, def));
    const searchText = [key, description, d.section, ...groups.map((g) => g.description)].join(' ').toLowerCase();
    rows.push({
      key,
      section: d.section,
      groups,
      description,
      control,
      descriptionParts: descriptionParts(description),
      value,
      ...(def === undefined ? {} : { default: def }),
      modified,
      searchText,
    });
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------------
// The view

export interface SettingHeading {
  key: string;
  title: string;
  description: string;
  level: number;
}

export interface SettingBlock {
  headings: SettingHeading[];
  grouped: boolean;
  header?: { title: string; description: string };
  rows: SettingRow[];
}

export interface SectionEntry {
  title: string;
  count: number;
}

export interface SettingsView {
  terms: string[];
  searching: boolean;
  sections: SectionEntry[];
  rows: SettingRow[];
  blocks: SettingBlock[];
}

export function searchTerms(query: string): string[] {
  const q = query.trim().toLowerCase();
  return q === '' ? [] : q.split(/\s+/);
}

export function matchingRows(rows: readonly SettingRow[], terms: readonly string[]): SettingRow[] {
  return rows.filter((r) => terms.every((t) => r.searchText.includes(t)));
}

/** The shown rows grouped into blocks with their headings. */
export function settingBlocks(rows: readonly SettingRow[], searching: boolean): SettingBlock[] {
  const counts = new Map<string, number>();
  for (const r of rows) for (const g of r.groups) counts.set(g.key, (counts.get(g.key) ?? 0) + 1);
  const shared = rows.map((r) => r.groups.slice(1).filter((g) => (counts.get(g.key) ?? 0) >= 2));
  const headingKeys = new Set<string>();
  for (const s of shared) for (const g of s.slice(0, -1)) headingKeys.add(g.key);
  const blocks: SettingBlock[] = [];
  let lastGroup: string | undefined;
  rows.forEach((row, n) => {
    const mine = shared[n];
    const innermost = mine.length > 0 ? mine[mine.length - 1] : undefined;
    const prev = n > 0 ? rows[n - 1] : undefined;
    const sameSection = prev !== undefined && prev.section === row.section;
    if (blocks.length > 0 && sameSection && innermost?.key === lastGroup) {
      blocks[blocks.length - 1].rows.push(row);
      return;
    }
    const headings: SettingHeading[] = [];
    if (searching && !sameSection) headings.push({ key: row.section, title: row.section, description: '', level: 0 });
    const prevKeys = new Set(sameSection ? prev!.groups.map((g) => g.key) : []);
    for (const g of mine) {
      if (!headingKeys.has(g.key) || prevKeys.has(g.key)) continue;
      headings.push({
        key: g.key,
        title: g.title,
        description: g.description,
        level: row.groups.findIndex((x) => x.key === g.key),
      });
    }
    const block: SettingBlock = { headings, grouped: innermost !== undefined, rows: [row] };
    if (innermost && !headingKeys.has(innermost.key))
      block.header = { title: innermost.title, description: innermost.description };
    blocks.push(block);
    lastGroup = innermost?.key;
  });
  return blocks;
}

export function settingsView(rows: readonly SettingRow[], query: string, activeSection: string): SettingsView {
  const terms = searchTerms(query);
  const searching = terms.length > 0;
  const matching = matchingRows(rows, terms);
  const sections: SectionEntry[] = [];
  for (const r of matching) {
    const last = sections.find((s) => s.title === r.section);
    if (last) last.count++;
    else sections.push({ title: r.section, count: 1 });
  }
  const shown = searching ? matching : matching.filter((r) => r.section === activeSection);
  return { terms, searching, sections, rows: shown, blocks: settingBlocks(shown, searching) };
}

/** After which block each config path's extra blocks stand (-1: none of its rows is shown). */
export function extraBlockPlace(blocks: readonly SettingBlock[], configPath: string): number {
  let at = -1;
  blocks.forEach((b, n) => {
    if (b.rows.some((r) => r.key.startsWith(`${configPath}.`))) at = n;
  });
  return at;
}

/** The section shown for a requested key: that of the first descriptor at or below it. */
export function sectionOfKey(descriptors: readonly SettingDescriptor[], key: string): string | undefined {
  return descriptors.find((d) => d.key === key || d.key.startsWith(`${key}.`))?.section;
}

// ---------------------------------------------------------------------------------------------------
// Marking and parsing

export interface MarkedRun {
  text: string;
  marked: boolean;
}

/** The text cut into marked and unmarked runs; every occurrence of any term is marked. */
export function markText(text: string, terms: readonly string[]): MarkedRun[] {
  const lower = text.toLowerCase();
  const marks = new Array<boolean>(text.length).fill(false);
  for (const term of terms) {
    if (term === '') continue;
    for (let at = lower.indexOf(term); at >= 0; at = lower.indexOf(term, at + term.length)) {
      for (let i = at; i < at + term.length; i++) marks[i] = true;
    }
  }
  const runs: MarkedRun[] = [];
  for (let i = 0; i < text.length; i++) {
    const last = runs[runs.length - 1];
    if (last && last.marked === marks[i]) last.text += text[i];
    else runs.push({ text: text[i], marked: marks[i] });
  }
  return runs;
}

export type ParsedSetting = { value: unknown } | { error: string };

export const FILE_ONLY_ERROR = 'Edit this in the settings file';

/** A value typed into an editor, checked against the control's kind (bounds are left to the service). */
export function parseSettingValue(control: SettingControl, input: string): ParsedSetting {
  const text = input.trim();
  switch (control.kind) {
    case 'boolean':
      return text === 'true' ? { value: true } : text === 'false' ? { value: false } : { error: 'true or false' };
    case 'enum':
      return control.values.includes(text) ? { value: text } : { error: `One of ${control.values.join(', ')}` };
    case 'number': {
      const n = text === '' ? NaN : Number(text);
      if (!Number.isFinite(n)) return { error: 'A number' };
      if (control.integer && !Number.isInteger(n)) return { error: 'A whole number' };
      return { value: n };
    }
    case 'limit':
      if (text === 'unlimited') return { value: 'unlimited' };
      return /^[+-]?\d+$/.test(text) ? { value: Number(text) } : { error: 'A whole number or unlimited' };
    case 'string':
      return { value: text };
    case 'list': {
      const values: unknown[] = [];
      for (const piece of text
        .split(',')
        .map((p) => p.trim())
        .filter((p) => p !== '')) {
        const parsed = parseSettingValue(control.item, piece);
        if ('error' in parsed) return { error: `Each entry: ${parsed.error}` };
        values.push(parsed.value);
      }
      return { value: values };
    }
    case 'file-only':
      return { error: FILE_ONLY_ERROR };
  }
}

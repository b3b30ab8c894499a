// The segments drawn over a prompt's marker line: which are shown (`when`), their text (`text` or a
// formatted `field`) and their style, from the `prompt` settings. No Angular here.
import type { ConfigTree } from '../config/config-tree.js';
import { getAt } from '../config/config-tree.js';

/** What a prompt's segments may show. */
export interface PromptViewRecord {
  directory?: string;
  user?: string;
  machine?: string;
  returnCode?: number;
  duration?: number;
  isInput: boolean;
}

export interface SegmentSettings {
  field?: string;
  text?: string;
  foreground?: string;
  background?: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  size?: number;
  when?: string;
  padding_left?: number;
  padding_right?: number;
  margin_left?: number;
  margin_right?: number;
  radius_left?: number;
  radius_right?: number;
  title?: string;
  format?: string;
  fallback?: string;
}

export interface PromptSegments {
  segments: SegmentSettings[];
  separator: string | undefined;
}

/** The active profile's segments in order, and its separator; none when the settings name none. */
export function promptSegmentsOf(config: ConfigTree | null): PromptSegments {
  const prompt = config ? getAt(config, ['prompt']) : undefined;
  const profile = getAt(prompt, ['profile', String(getAt(prompt, ['active']))]);
  const order = getAt(profile, ['order']);
  const separator = getAt(profile, ['default_separator']);
  const all = getAt(prompt, ['segment']);
  const segments = Array.isArray(order)
    ? order.flatMap((name) => {
        const s = typeof name === 'string' ? getAt(all, [name]) : undefined;
        return s && typeof s === 'object' && !Array.isArray(s) ? [s as SegmentSettings] : [];
      })
    : [];
  return { segments, separator: typeof separator === 'string' && separator ? separator : undefined };
}

function fieldOf(record: PromptViewRecord, name: string): unknown {
  return Object.prototype.hasOwnProperty.call(record, name)
    ? (record as unknown as Record<string, unknown>)[name]
    : undefined;
}

/** A `when` condition: name, "==" or "!=", value (true, false, a number, else text); a missing field is false. */
export function conditionHolds(condition: string, record: PromptViewRecord): boolean {
  const m = /^\s*([A-Za-z_][\w]*)\s*(==|!=)\s*(.*?)\s*$/.exec(condition);
  if (!m) return false;
  const actual = fieldOf(record, m[1]!);
  if (actual === undefined || actual === null) return false;
  const raw = m[3]!;
  let expected: unknown = raw;
  if (raw === 'true') expected = true;
  else if (raw === 'false') expected = false;
  else if (raw !== '' && Number.isFinite(Number(raw))) expected = Number(raw);
  const equal =
    typeof expected === 'number'
      ? typeof actual === 'number'
        ? actual === expected
        : Number(actual) === expected && String(actual).trim() !== ''
      : typeof expected === 'boolean'
        ? actual === expected
        : String(actual) === expected;
  return m[2] === '==' ? equal : !equal;
}

/** Milliseconds as its non-zero parts "1h 2m 3s 4ms"; with more than two, the first two after "~ "; empty for zero. */
export function timespan(ms: number): string {
  if (!Number.isFinite(ms) || ms <= 0) return '';
  const total = Math.round(ms);
  const values: [number, string][] = [
    [Math.floor(total / 3_600_000), 'h'],
    [Math.floor(total / 60_000) % 60, 'm'],
    [Math.floor(total / 1000) % 60, 's'],
    [total % 1000, 'ms'],
  ];
  const parts = values.filter(([n]) => n > 0).map(([n, unit]) => `${n}${unit}`);
  return parts.length > 2 ? `~ ${parts.slice(0, 2).join(' ')}` : parts.join(' ');
}

function formatted(value: unknown, format: string | undefined): string {
  switch (format) {
    case 'upper':
      return String(value).toUpperCase();
    case 'lower':
      return String(value).toLowerCase();
    case 'json':
      return JSON.stringify(value) ?? '';
    case 'number': {
      const n = typeof value === 'number' ? value : Number(value);
      return Number.isFinite(n) ? String(n) : String(value);
    }
    case 'timespan':
      return timespan(typeof value === 'number' ? value : Number(value));
    default:
      return String(value);
  }
}

/** A segment's text: its `text` (a blank when empty), or its formatted field, or the fallback. */
export function segmentText(segment: SegmentSettings, record: PromptViewRecord): string {
  if (segment.text !== undefined) return segment.text === '' ? ' ' : segment.text;
  if (!segment.field) return '';
  const value = fieldOf(record, segment.field);
  if (value === undefined || value === null || value === '') return segment.fallback ?? '';
  return formatted(value, segment.format);
}

export interface ShownSegment {
  text: string;
  settings: SegmentSettings;
}

/** The segments shown for a record, in order: conditions met, text not empty. */
export function shownSegments(segments: readonly SegmentSettings[], record: PromptViewRecord): ShownSegment[] {
  return segments.flatMap((settings) => {
    if (settings.when !== undefined && !conditionHolds(settings.when, record)) return [];
    const text = segmentText(settings, record);
    return text ? [{ text, settings }] : [];
  });
}

/** A colour setting as CSS: "background" is the theme's background, a terminal colour name that colour, else hex. */
export function segmentColour(value: string | undefined, theme: Readonly<Record<string, unknown>>): string | undefined {
  if (!value) return undefined;
  if (value === 'background')
    return typeof theme['background'] === 'string' ? (theme['background'] as string) : undefined;
  const named = theme[value];
  if (typeof named === 'string') return named;
  const hex = value.replace(/^#/, '');
  return /^[0-9a-fA-F]{3,8}$/.test(hex) ? `#${hex}` : undefined;
}

/** The CSS of one shown segment at `index` (stacking order 99 minus its position). */
export function segmentStyle(
  settings: SegmentSettings,
  index: number,
  theme: Readonly<Record<string, unknown>>,
): Record<string, string> {
  const style: Record<string, string> = { position: 'relative', 'z-index': String(99 - index) };
  const px = (n: number | undefined) => (typeof n === 'number' ? `${n}px` : undefined);
  const set = (name: string, value: string | undefined) => {
    if (value !== undefined) style[name] = value;
  };
  set('color', segmentColour(settings.foreground, theme));
  set('background-color', segmentColour(settings.background, theme));
  if (settings.bold) style['font-weight'] = '600';
  if (settings.italic) style['font-style'] = 'italic';
  if (settings.underline) style['text-decoration'] = 'underline';
  set('font-size', px(settings.size));
  const left = px(settings.radius_left);
  const right = px(settings.radius_right);
  if (left) {
    style['border-top-left-radius'] = left;
    style['border-bottom-left-radius'] = left;
  }
  if (right) {
    style['border-top-right-radius'] = right;
    style['border-bottom-right-radius'] = right;
  }
  set('padding-left', px(settings.padding_left));
  set('padding-right', px(settings.padding_right));
  set('margin-left', px(settings.margin_left));
  set('margin-right', px(settings.margin_right));
  return style;
}

/** The view record of a prompt's command record. */
export function viewRecordOf(record: {
  directory: string;
  user: string;
  machine: string;
  data: Record<string, string>;
}): PromptViewRecord {
  const out: PromptViewRecord = { isInput: !record.data['command'] && record.data['returnCode'] === undefined };
  if (record.directory) out.directory = record.directory;
  if (record.user) out.user = record.user;
  if (record.machine) out.machine = record.machine;
  const code = parseInt(record.data['returnCode'] ?? '', 10);
  if (Number.isFinite(code)) out.returnCode = code;
  const duration = parseInt(record.data['duration'] ?? '', 10);
  if (Number.isFinite(duration)) out.duration = duration;
  return out;
}

// Links in a terminal's output: web addresses and paths in a logical line (wrapped rows joined),
// agent-resume commands, and what OSC 8 hyperlinks may open. No Angular here.

export interface LinkMatch {
  kind: 'url' | 'path';
  text: string;
  /** Start and end (exclusive) in the logical line. */
  start: number;
  end: number;
}

const URL_PATTERN = /(?<![\w])https?:\/\/[^\s<>"'`]+/gi;

const STOP = String.raw`\s<>"'\x60`;
const PART = String.raw`[^\s:()\[\]{},;=\\/<>"'\x60]+`;
const UNQUOTED = new RegExp(
  [
    String.raw`(?<![\w])[A-Za-z]:[\\/][^${STOP}]*`,
    String.raw`(?<![\w:/\\])(?:\\\\|//)[^${STOP}]+`,
    String.raw`(?<![\w.~:/\\])/[A-Za-z]:(?:/[^${STOP}/]+)+`,
    String.raw`(?<![\w.~:/\\])/[^${STOP}]+`,
    String.raw`(?<![\w./\\])\.\.?/[^${STOP}]*`,
    String.raw`(?<![\w./\\~-])${PART}(?:[\\/]${PART})+`,
  ].join('|'),
  'g',
);
const QUOTED = /(?<![\w])(["'`])((?:[A-Za-z]:[\\/]|\\\\|\/|\.\/|\.\.\/|~\/)[^"'`\n]*?\s[^"'`\n]*?)\1(?![\w])/g;

const LEADING = /^['"`([]+/;
const TRAILING = /[.,;:!?'"`\])]+$/;
// a line number and column, "(12)" before a colon, or "(12,3)" / "(12-14)"
const POSITION = /(?::\d+(?::\d+)?|\(\d+\)|\(\d+[,-][\d,-]+\))[.,;:!?'"`\])]*$/;

function stripped(text: string, start: number): { text: string; start: number } {
  const lead = LEADING.exec(text)?.[0].length ?? 0;
  const rest = text.slice(lead).replace(TRAILING, '');
  return { text: rest, start: start + lead };
}

/** The web addresses of a text. */
export function urlMatches(line: string): LinkMatch[] {
  return [...line.matchAll(URL_PATTERN)].flatMap((m) => {
    const s = stripped(m[0], m.index!);
    return s.text.length > 'http://'.length
      ? [{ kind: 'url' as const, text: s.text, start: s.start, end: s.start + s.text.length }]
      : [];
  });
}

/** The path-like texts of a line, the position suffix of unquoted ones cut. */
export function pathMatches(line: string): LinkMatch[] {
  const out: LinkMatch[] = [];
  for (const m of line.matchAll(QUOTED)) {
    out.push({ kind: 'path', text: m[2]!, start: m.index! + 1, end: m.index! + 1 + m[2]!.length });
  }
  for (const m of line.matchAll(UNQUOTED)) {
    const lead = LEADING.exec(m[0])?.[0].length ?? 0;
    const cut = m[0].slice(lead).replace(POSITION, '');
    const s = stripped(cut, m.index! + lead);
    if (s.text) out.push({ kind: 'path', text: s.text, start: s.start, end: s.start + s.text.length });
  }
  return out;
}

const overlaps = (a: LinkMatch, b: LinkMatch) => a.start < b.end && b.start < a.end;

/** Every web address, and each path that overlaps nothing kept before it and resolves; by position. */
export function linkMatches(line: string, resolves: (path: string) => boolean): LinkMatch[] {
  const kept = urlMatches(line);
  for (const p of pathMatches(line).sort((a, b) => a.start - b.start)) {
    if (kept.some((k) => overlaps(k, p))) continue;
    if (resolves(p.text)) kept.push(p);
  }
  return kept.sort((a, b) => a.start - b.start);
}

/** What resolution needs of the shell's context. */
export interface LinkPathAdapter {
  normalize(input: string): string;
  render(path: string, options: { purpose: 'backend_fs' }): string | null;
}

function isAbsolute(path: string): boolean {
  if (path === '/' || path === '//') return false;
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\') || path.startsWith('/');
}

function isRelative(path: string): boolean {
  if (/^(\.\.?|~)\//.test(path)) return true;
  if (/^[A-Za-z][\w+.-]*:/.test(path) || path.startsWith('//') || path.startsWith('\\\\') || path.startsWith('/'))
    return false;
  return /[\\/]/.test(path);
}

/** `directory` + `relative` with "/" separators, "." parts dropped and ".." removing the part before. */
export function joinPath(directory: string, relative: string): string {
  const joined = `${directory.replace(/\\/g, '/')}/${relative.replace(/\\/g, '/')}`;
  const lead = joined.startsWith('//') ? '//' : joined.startsWith('/') ? '/' : '';
  const parts: string[] = [];
  for (const part of joined.slice(lead.length).split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return lead + parts.join('/');
}

/** The path to open on the backend's file system, or null when the text is no path there. */
export function resolveLinkPath(text: string, directory: string, adapter: LinkPathAdapter | undefined): string | null {
  if (!adapter) return null;
  let path = text;
  const q = /^(["'`])(.*)\1$/.exec(path);
  if (q) path = q[2]!;
  let target: string;
  if (isAbsolute(path)) target = path;
  else if (isRelative(path) && directory) target = path.startsWith('~/') ? path : joinPath(directory, path);
  else return null;
  try {
    return adapter.render(adapter.normalize(target), { purpose: 'backend_fs' });
  } catch {
    return null;
  }
}

export const AGENT_RESUME =
  /(?<![\w-])([A-Za-z][\w-]*)[ \t]+(resume|--resume|-r)[ \t]+([A-Za-z0-9][\w-]{7,})(?![\w-])/gi;

/** The agent-resume commands of a line ("claude --resume 0123abcd…"). */
export function agentResumeMatches(line: string): { text: string; start: number; end: number }[] {
  return [...line.matchAll(AGENT_RESUME)].map((m) => ({ text: m[0], start: m.index!, end: m.index! + m[0].length }));
}

export function linkHoverText(kind: 'url' | 'path' | 'resume', mac: boolean, remote: boolean): string {
  const modifier = mac ? 'Cmd' : 'Ctrl';
  if (kind === 'resume') return `Click to copy · ${modifier}+Click to run`;
  if (kind === 'path' && remote) return 'Click to copy';
  return `Click to copy · ${modifier}+Click to open`;
}

/** What a Ctrl+click on an OSC 8 hyperlink opens: a web address, a path of this computer, or nothing. */
export function hyperlinkTarget(uri: string, hostname: string | null): { url: string } | { path: string } | null {
  let parsed: URL;
  try {
    parsed = new URL(uri);
  } catch {
    return null;
  }
  const scheme = parsed.protocol.toLowerCase();
  if (scheme === 'http:' || scheme === 'https:' || scheme === 'mailto:') return { url: uri };
  if (scheme !== 'file:') return null;
  const host = parsed.hostname.toLowerCase();
  if (host && host !== 'localhost' && (!hostname || host !== hostname.toLowerCase())) return null;
  let path: string;
  try {
    path = decodeURIComponent(parsed.pathname);
  } catch {
    return null;
  }
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  return path ? { path } : null;
}

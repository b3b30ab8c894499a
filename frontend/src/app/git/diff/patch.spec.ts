/// <reference types="node" />
// The patch parser on git's own output, and built patches applied with the real `git apply`
// in throw-away repositories, the way staging, unstaging and discarding apply them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { buildPatch, parsePatch, type Patch } from './patch';

const env = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  LC_ALL: 'C',
  GIT_AUTHOR_NAME: 'T',
  GIT_AUTHOR_EMAIL: 't@example.test',
  GIT_COMMITTER_NAME: 'T',
  GIT_COMMITTER_EMAIL: 't@example.test',
};
const folders: string[] = [];
afterEach(() => folders.splice(0).forEach((d) => rmSync(d, { recursive: true, force: true })));

/** A repository whose committed f.txt holds `committed`. */
function repo(committed: string) {
  const dir = mkdtempSync(join(tmpdir(), 'zelto-patch-'));
  folders.push(dir);
  const git = (args: string[], input?: string) =>
    execFileSync('git', args, { cwd: dir, env, encoding: 'utf8', ...(input !== undefined ? { input } : {}) });
  git(['init', '-q', '-b', 'main']);
  writeFileSync(join(dir, 'f.txt'), committed);
  git(['add', '.']);
  git(['commit', '-q', '-m', 'base']);
  return {
    git,
    write: (text: string) => writeFileSync(join(dir, 'f.txt'), text),
    read: () => readFileSync(join(dir, 'f.txt'), 'utf8'),
    diff: (...extra: string[]) => parsePatch(git(['diff', '--no-color', '--no-ext-diff', ...extra, '--', 'f.txt'])),
    apply: (patch: string | null, o: { cached?: boolean; reverse?: boolean }) => {
      expect(patch).not.toBeNull();
      git(
        [
          'apply',
          ...(o.cached ? ['--cached'] : []),
          ...(o.reverse ? ['--reverse'] : []),
          '--whitespace=nowarn',
          '--recount',
          '-',
        ],
        patch!,
      );
    },
    /** The changed lines of a diff, with their markers. */
    changes: (...extra: string[]) =>
      git(['diff', '--no-color', ...extra, '--', 'f.txt'])
        .split('\n')
        .filter((l) => /^[+-](?![+-]{2} )/.test(l)),
  };
}

const indexOf = (patch: Patch, text: string) =>
  patch.hunks[0]!.lines.findIndex((l) => l.kind !== 'context' && l.text === text);

describe('patch parser', () => {
  it('reads counts, headings, numbers and the no-newline marker', () => {
    const p = parsePatch(
      [
        'diff --git a/x b/x',
        'index 1..2 100644',
        '--- a/x',
        '+++ b/x',
        '@@ -3 +3,2 @@ fn main() {',
        '-old',
        '+new',
        '+end',
        '\\ No newline at end of file',
        '@@ -10,2 +11,0 @@',
        ' keep',
        '-gone',
        '',
      ].join('\n'),
    );
    expect(p.header).toHaveLength(4);
    expect(p.binary).toBe(false);
    expect(p.hunks.map((h) => [h.oldStart, h.oldLines, h.newStart, h.newLines, h.heading])).toEqual([
      [3, 1, 3, 2, 'fn main() {'],
      [10, 2, 11, 0, ''],
    ]);
    expect(p.hunks[0]!.lines.map((l) => [l.kind, l.oldNumber, l.newNumber, l.noNewline])).toEqual([
      ['del', 3, null, false],
      ['add', null, 3, false],
      ['add', null, 4, true],
    ]);
    expect(p.hunks[1]!.lines.map((l) => [l.kind, l.text, l.oldNumber, l.newNumber])).toEqual([
      ['context', 'keep', 10, 11],
      ['del', 'gone', 11, null],
    ]);
  });

  it.each([
    ['diff --git a/p b/p\nBinary files a/p and b/p differ\n'],
    ['diff --git a/p b/p\nindex 1..2\nGIT binary patch\nliteral 3\n'],
  ])('marks binary patches: %j', (text) => {
    expect(parsePatch(text)).toMatchObject({ binary: true, hunks: [] });
  });

  it('builds nothing without a kept change, and drops the index line from the header', () => {
    const p = parsePatch('diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@ h\n a\n-b\n+c\n');
    expect(buildPatch(p, 0, [0])).toBeNull();
    expect(buildPatch(p, 5)).toBeNull();
    expect(buildPatch(p, 0)).toBe('diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@ h\n a\n-b\n+c\n');
  });
});

describe('built patches applied by git', () => {
  it('stages exactly two of five added lines', () => {
    const r = repo('A\nB\n');
    r.write('A\n1\n2\n3\n4\n5\nB\n');
    const p = r.diff();
    r.apply(buildPatch(p, 0, [indexOf(p, '2'), indexOf(p, '4')]), { cached: true });
    expect(r.changes('--cached')).toEqual(['+2', '+4']);
    expect(r.changes()).toEqual(['+1', '+3', '+5']);
  });

  it('keeps unselected deletions in the staged file', () => {
    const r = repo('A\nX\nY\nB\n');
    r.write('A\nB\n');
    const p = r.diff();
    r.apply(buildPatch(p, 0, [indexOf(p, 'Y')]), { cached: true });
    expect(r.git(['show', ':f.txt'])).toBe('A\nX\nB\n');
    expect(r.read()).toBe('A\nB\n');
  });

  it('keeps the no-newline marker of a hunk that ends without a final newline', () => {
    const r = repo('A\nB');
    r.write('A\nX\nY\nB');
    const p = r.diff();
    const built = buildPatch(p, 0, [indexOf(p, 'X')]);
    expect(built).toMatch(/\n B\n\\ No newline at end of file\n$/);
    r.apply(built, { cached: true });
    expect(r.git(['show', ':f.txt'])).toBe('A\nX\nB');
    r.write('A\nB\nC');
    const whole = r.diff();
    r.apply(buildPatch(whole, 0), { cached: true });
    expect(r.git(['show', ':f.txt'])).toBe('A\nB\nC');
  });

  it('discards only "+Y" of A,X,Y,B against A,B', () => {
    const r = repo('A\nB\n');
    r.write('A\nX\nY\nB\n');
    const p = r.diff();
    r.apply(buildPatch(p, 0, [indexOf(p, 'Y')], true), { reverse: true });
    expect(r.read()).toBe('A\nX\nB\n');
  });

  it('discards selected deletions and keeps the others deleted', () => {
    const r = repo('A\nX\nY\nB\n');
    r.write('A\nB\n');
    const p = r.diff();
    r.apply(buildPatch(p, 0, [indexOf(p, 'X')], true), { reverse: true });
    expect(r.read()).toBe('A\nX\nB\n');
  });

  it('unstages one of two staged lines and leaves the other staged', () => {
    const r = repo('A\nB\n');
    r.write('A\nX\nY\nB\n');
    r.git(['add', 'f.txt']);
    const p = r.diff('--cached');
    r.apply(buildPatch(p, 0, [indexOf(p, 'X')], true), { cached: true, reverse: true });
    expect(r.changes('--cached')).toEqual(['+Y']);
    expect(r.changes()).toEqual(['+X']);
  });

  it('stages a whole hunk of two separated ones', () => {
    const lines = Array.from({ length: 30 }, (_, i) => `l${i}`);
    const r = repo(lines.join('\n') + '\n');
    const changed = [...lines];
    changed[2] = 'first';
    changed[26] = 'second';
    r.write(changed.join('\n') + '\n');
    const p = r.diff();
    expect(p.hunks).toHaveLength(2);
    r.apply(buildPatch(p, 0), { cached: true });
    expect(r.changes('--cached')).toEqual(['-l2', '+first']);
    expect(r.changes()).toEqual(['-l26', '+second']);
  });
});

describe('lines chosen beside a missing final newline', () => {
  // The file that applying exactly the chosen lines gives: the applied-to side's lines, the chosen
  // changes made; its last line keeps the final newline (or its lack) that it has where it comes from.
  function expected(p: Patch, chosen: number | null, reverse: boolean): string {
    const kept = p.hunks[0]!.lines.filter((l, i) => {
      if (l.kind === 'context') return true;
      const onResult = (l.kind === 'add') !== reverse;
      return chosen === null || chosen === i ? onResult : !onResult;
    });
    if (kept.length === 0) return '';
    return kept.map((l) => l.text).join('\n') + (kept[kept.length - 1]!.noNewline ? '' : '\n');
  }
  const cases: [string, string][] = [
    ['A\nB', 'A\nB\nC\n'],
    ['A\nB', 'A\nB\nC'],
    ['A\nB\n', 'A\nB\nC'],
    ['A\nB\n', 'A\nC'],
    ['A\nB', 'A\nC\n'],
    ['A\nB', 'A\nC'],
    ['A\nB', 'A'],
    ['A\nB', 'A\n'],
    ['A\nB\n', 'A\nB'],
    ['A\nB', 'A\nB\n'],
    ['A', 'B\nC'],
    ['A\n', 'A\nB'],
  ];
  const modes = ['stage', 'unstage', 'discard'] as const;
  it.each(
    cases.flatMap(([from, to]) =>
      modes.map((mode) => [JSON.stringify(from), JSON.stringify(to), mode, from, to] as const),
    ),
  )('%s to %s: %s each changed line alone and all of them', (_a, _b, mode, from, to) => {
    const probe = repo(from);
    probe.write(to);
    const lines = probe.diff().hunks[0]!.lines;
    const choices = [null, ...lines.flatMap((l, i) => (l.kind === 'context' ? [] : [i]))];
    for (const chosen of choices) {
      const r = repo(from);
      r.write(to);
      if (mode === 'unstage') r.git(['add', 'f.txt']);
      const p = r.diff(...(mode === 'unstage' ? ['--cached'] : []));
      expect(p.hunks).toHaveLength(1);
      expect(p.hunks[0]!.oldStart).toBeLessThanOrEqual(1);
      const reverse = mode !== 'stage';
      const built = buildPatch(p, 0, chosen === null ? null : [chosen], reverse);
      const what = `${mode} of line ${chosen} in\n${built}`;
      r.apply(built, { cached: mode !== 'discard', reverse });
      const result = mode === 'discard' ? r.read() : r.git(['show', ':f.txt']);
      expect(result, what).toBe(expected(p, chosen, reverse));
    }
  });
});

import { describe, expect, it } from 'vitest';
import { discardHunk, stageHunk, unstageHunk, type HunkActionDeps } from './hunk-actions';
import { parsePatch } from './patch';

const patch = parsePatch('--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n A\n+X\n-B\n+Y\n');

function recorder(answer: boolean) {
  const calls: unknown[] = [];
  const deps: HunkActionDeps = {
    applyPatch: async (text, o) => (calls.push(['apply', o, text.split('\n').filter((l) => /^[+-]\w/.test(l))]), 'ok'),
    confirm: async (message, label) => (calls.push(['ask', message, label]), answer),
  };
  return { deps, calls };
}

describe('hunk actions', () => {
  it('stages forwards and unstages in reverse, without a question', async () => {
    const r = recorder(false);
    await stageHunk(r.deps, patch, 0, [1]);
    await unstageHunk(r.deps, patch, 0, []);
    expect(r.calls).toEqual([
      ['apply', { cached: true, reverse: false }, ['+X']],
      ['apply', { cached: true, reverse: true }, ['+X', '-B', '+Y']],
    ]);
  });

  it.each([
    [[1, 3], 'Discard the changes in these 2 lines? They are not recoverable.', ['+X', '+Y']],
    [[], 'Discard the changes in this hunk? They are not recoverable.', ['+X', '-B', '+Y']],
  ])('asks before discarding %j and applies to the working tree in reverse', async (lines, question, kept) => {
    const r = recorder(true);
    expect(await discardHunk(r.deps, patch, 0, lines)).toBe('ok');
    expect(r.calls[0]).toEqual(['ask', question, 'Discard']);
    expect(r.calls[1]).toEqual(['apply', { cached: false, reverse: true }, kept]);
  });

  it('runs nothing when declined or when the selection holds no change', async () => {
    const declined = recorder(false);
    expect(await discardHunk(declined.deps, patch, 0, [1])).toBeNull();
    expect(declined.calls).toHaveLength(1);
    const empty = recorder(true);
    expect(await stageHunk(empty.deps, patch, 0, [0])).toBeNull();
    expect(await discardHunk(empty.deps, patch, 0, [0])).toBeNull();
    expect(empty.calls).toEqual([]);
  });
});

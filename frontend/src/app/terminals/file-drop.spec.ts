import { Subject } from 'rxjs';
import { describe, expect, it } from 'vitest';
import type { DragDropEvent } from '../ports/window.port';
import { createPathAdapter, renderPathForInsertion } from '../shell-integration/path-adapters';
import { FileDrop, dropIsInside, insertionText } from './file-drop';

const pane = { getBoundingClientRect: () => ({ left: 100, top: 50, right: 500, bottom: 350 }) };

describe('dropping files on a terminal', () => {
  it.each([
    [{ x: 200, y: 100 }, 1, true],
    [{ x: 200, y: 100 }, 2, true], // 100, 50: the top left corner
    [{ x: 1000, y: 700 }, 2, false], // 500, 350: just past the bottom right
    [{ x: 998, y: 698 }, 2, true],
    [{ x: 150, y: 100 }, 2, false], // 75, 50: left of the pane
  ])('a drop at %o with ratio %d inside: %s', (position, ratio, inside) => {
    expect(dropIsInside(position, ratio, pane)).toBe(inside);
  });

  it('types the paths of a drop inside in their order, then focuses the window and then the terminal', async () => {
    const drops = new Subject<DragDropEvent>();
    const seen: string[] = [];
    const drop = new FileDrop({
      drops$: drops,
      devicePixelRatio: () => 2,
      insertPaths: (p) => seen.push(`insert ${p.join(' ')}`),
      focusWindow: async () => void seen.push('window'),
      focusTerminal: () => seen.push('terminal'),
    });
    const d = drop.initialize(pane);
    drops.next({ type: 'enter', paths: ['/a'], position: { x: 400, y: 400 } });
    drops.next({ type: 'over', position: { x: 400, y: 400 } });
    drops.next({ type: 'drop', paths: [], position: { x: 400, y: 400 } });
    drops.next({ type: 'drop', paths: ['/far'], position: { x: 10, y: 10 } });
    drops.next({ type: 'drop', paths: ['/tmp/b c.txt', '/tmp/a'], position: { x: 400, y: 400 } });
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual(['insert /tmp/b c.txt /tmp/a', 'window', 'terminal']);
    d.dispose();
    drops.next({ type: 'drop', paths: ['/late'], position: { x: 400, y: 400 } });
    expect(seen).toHaveLength(3);
  });

  it.each([
    ['Bash', ['/x/my file', "/x/it's"], "'/x/my file' '/x/it'\\''s'"],
    ['ZSH', ['/a*b?', '/c'], "'/a*b?' /c"],
    ['PowerShell', ["/x/it's mine"], "'/x/it''s mine'"],
    ['Bash', ['/bad\nname', 'relative', '/ok'], '/ok'],
    ['Bash', ['/bad\u001b[2J'], ''],
  ] as const)('%s types %o as %s', (shell, paths, text) => {
    const adapter = createPathAdapter({ shellType: shell, backendOs: 'linux' });
    expect(insertionText(paths, (p) => renderPathForInsertion(adapter, p))).toBe(text);
  });
});

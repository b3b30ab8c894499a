import { Terminal } from '@xterm/headless';
import { afterEach, expect, it } from 'vitest';
import type { CommandRecord } from './integration-model.js';
import { MarkerWidget, PromptMarkerRegistry } from './marker-registry.js';
import { DecoratedWidget, PromptDecorations } from './prompt-decorations.js';

const terminals: Terminal[] = [];
afterEach(() => terminals.splice(0).forEach((t) => t.dispose()));

// The headless widget draws nothing: its decorations are counted, not rendered.
async function setUp() {
  const term = new Terminal({ cols: 20, rows: 5, scrollback: 100, allowProposedApi: true });
  terminals.push(term);
  const registry = new PromptMarkerRegistry(term as unknown as MarkerWidget);
  const write = (d: string) => new Promise<void>((r) => term.write(d, r));
  const records: CommandRecord[] = [];
  for (const id of ['1', '2', '3']) {
    registry.expectMarker();
    await write(`\r\n^^#${id}\r\n`);
    registry.onWriteParsed();
    records.push({
      id,
      directory: '/',
      user: 'u',
      machine: 'm',
      data: id === '3' ? {} : { command: `cmd${id}`, returnCode: '0' },
    });
    if (id !== '3') await write('out\r\n'.repeat(4));
  }
  let updates = 0;
  const live = new Set<object>();
  const widget = Object.assign(Object.create(term) as object, {
    registerDecoration: () => {
      const d = { onRender: () => undefined, dispose: () => live.delete(d) };
      live.add(d);
      return d;
    },
  }) as unknown as DecoratedWidget & Terminal;
  const decorations = new PromptDecorations(widget, {
    registry: () => registry,
    records: () => records,
    updateCommands: () => {
      updates++;
    },
    segments: () => ({ segments: [], separator: undefined }),
    setTimer: () => 0,
    clearTimer: () => undefined,
  });
  return { term, write, registry, records, decorations, live, updates: () => updates };
}

it('marks the newest command whose prompt is above the viewport, and republishes only on a change', async () => {
  const s = await setUp();
  s.term.scrollToBottom();
  s.decorations.refresh();
  const marked = () => s.records.filter((r) => r.isFirstCommandOutOfViewport).map((r) => r.id);
  expect(marked()).toEqual(['2']);
  s.decorations.refresh();
  expect(s.updates()).toBe(1);
  s.term.scrollToTop();
  s.decorations.refresh();
  expect(marked()).toEqual([]);
  expect(s.updates()).toBe(2);
});

it('decorates the markers near the viewport, none on the alternate screen, and again after it', async () => {
  const s = await setUp();
  s.decorations.refresh();
  expect(s.decorations.decoratedLines).toEqual(s.registry.markers.map((m) => m.marker.line));
  expect(s.live.size).toBe(3);
  await s.write('\x1b[?1049h');
  s.decorations.refresh();
  expect(s.live.size).toBe(0);
  await s.write('\x1b[?1049l');
  s.decorations.refresh();
  expect(s.live.size).toBe(3);
});

it('drops the decoration of a prompt whose marker line was overwritten', async () => {
  const s = await setUp();
  s.decorations.refresh();
  const line = s.registry.markers[2]!.marker.line;
  await s.write(`\x1b[${line - s.term.buffer.active.viewportY + 1};1H\x1b[2K`);
  s.decorations.refresh();
  expect(s.decorations.decoratedLines).not.toContain(line);
  expect(s.live.size).toBe(2);
});

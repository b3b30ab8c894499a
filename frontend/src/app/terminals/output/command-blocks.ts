// Command blocks: the output of the command typed at a prompt runs from the line after the prompt's
// marker line to the line before the next one. The command menu offers copying the command and
// its output, scrolling to either end of the block and filtering it. No Angular here.
import { markerIdOf } from '../../shell-integration/marker-registry.js';

interface BlockLine {
  translateToString(trimRight?: boolean): string;
}

export interface BlockBuffer {
  readonly length: number;
  getLine(y: number): BlockLine | undefined;
}

/** 1-based buffer lines of a block; 1..0 is the empty range. */
export interface BlockRange {
  beginBufferLine: number;
  endBufferLine: number;
}

export const EMPTY_BLOCK_RANGE: BlockRange = { beginBufferLine: 1, endBufferLine: 0 };

export interface CommandBlock {
  markerLineIndex: number;
  nextMarkerLineIndex: number;
  outputText: string;
  blockRange: BlockRange;
}

function lineText(buffer: BlockBuffer, y: number): string {
  return buffer.getLine(y)?.translateToString(false) ?? '';
}

/** The first marker line after `markerLine`, else the buffer length. */
export function nextMarkerLine(buffer: BlockBuffer, markerLine: number): number {
  for (let y = markerLine + 1; y < buffer.length; y++) {
    if (markerIdOf(lineText(buffer, y)) !== null) return y;
  }
  return buffer.length;
}

/** The block of the prompt on `markerLine`; an empty one when the line is no marker line. */
export function commandBlock(buffer: BlockBuffer, markerLine: number): CommandBlock {
  if (markerLine < 0 || markerLine >= buffer.length || markerIdOf(lineText(buffer, markerLine)) === null) {
    return {
      markerLineIndex: markerLine,
      nextMarkerLineIndex: markerLine,
      outputText: '',
      blockRange: EMPTY_BLOCK_RANGE,
    };
  }
  const next = nextMarkerLine(buffer, markerLine);
  const lines: string[] = [];
  // without the cells never written to, which the widget pads each row with
  for (let y = markerLine + 1; y < next; y++) lines.push(buffer.getLine(y)?.translateToString(true) ?? '');
  return {
    markerLineIndex: markerLine,
    nextMarkerLineIndex: next,
    outputText: lines.join('\n').trimEnd(),
    blockRange: { beginBufferLine: markerLine + 2, endBufferLine: next },
  };
}

/** The marker line of a command id, scanning the buffer from the top; -1 when it is not there. */
export function findMarkerLineByCommandId(buffer: BlockBuffer, id: string): number {
  for (let y = 0; y < buffer.length; y++) if (markerIdOf(lineText(buffer, y)) === id) return y;
  return -1;
}

export interface CommandMenuActions {
  getCommandOutput(): string;
  getBlockRange(): BlockRange | null;
  scrollToCommandTop?(): void;
  scrollToCommandBottom?(): void;
}

export interface ScrollingWidget {
  readonly buffer: { readonly active: BlockBuffer };
  scrollToLine(line: number): void;
}

/** The menu actions of the block on a marker line of the widget. */
export function blockMenuActions(widget: ScrollingWidget, markerLine: number): CommandMenuActions {
  const block = () => commandBlock(widget.buffer.active, markerLine);
  return {
    getCommandOutput: () => block().outputText,
    getBlockRange: () => {
      const range = block().blockRange;
      return range === EMPTY_BLOCK_RANGE ? null : range;
    },
    scrollToCommandTop: () => widget.scrollToLine(markerLine),
    scrollToCommandBottom: () => widget.scrollToLine(Math.max(markerLine, block().nextMarkerLineIndex - 1)),
  };
}

export type CommandMenuEntry = { kind: 'item'; label: string; disabled: boolean; run(): void } | { kind: 'separator' };

export interface MenuClipboard {
  writeText(text: string): Promise<void> | void;
}

function copy(clipboard: MenuClipboard, text: string): void {
  try {
    void Promise.resolve(clipboard.writeText(text)).catch(() => undefined);
  } catch {
    // a clipboard that cannot be written leaves the menu as it was
  }
}

/** The command menu of one prompt's command, shared by the header's command row and the prompt decorations. */
export function buildCommandMenu(
  command: string,
  clipboard: MenuClipboard,
  actions: CommandMenuActions | null,
  onFilterBlock?: (range: BlockRange) => void,
): CommandMenuEntry[] {
  const text = command.trim();
  const output = actions?.getCommandOutput().trimEnd() ?? '';
  const range = actions?.getBlockRange() ?? null;
  const top = actions?.scrollToCommandTop;
  const bottom = actions?.scrollToCommandBottom;
  return [
    { kind: 'item', label: 'Copy Command', disabled: !text, run: () => copy(clipboard, text) },
    { kind: 'item', label: 'Copy Output', disabled: !output || !text, run: () => copy(clipboard, output) },
    { kind: 'separator' },
    { kind: 'item', label: 'Scroll to Top', disabled: !top, run: () => top?.() },
    { kind: 'item', label: 'Scroll to Bottom', disabled: !bottom, run: () => bottom?.() },
    { kind: 'separator' },
    {
      kind: 'item',
      label: 'Filter Block',
      disabled: !range || !onFilterBlock,
      run: () => {
        if (range && onFilterBlock) onFilterBlock(range);
      },
    },
  ];
}

// The tag a pane's header shows while its shell is read along: "typing" while this pane only
// follows a shell another window drives, "reading" while windows of other machines follow this
// pane's shell. Pure rules over the session host's runtime and readers.
import type { OtherZelto } from '../ports/pty.port.js';
import type { Runtime } from '../terminals/session-runtime.js';

export type ReadAlongTag =
  | { kind: 'typing'; text: string; hint: string; button: 'Take over' }
  | { kind: 'reading'; text: string; hint: string; button: 'Stop' };

const nameOf = (other: OtherZelto): string => other.name || 'Another Zelto';

/** "a", "a and b", "a, b and c". */
function joinNames(names: readonly string[]): string {
  return names.length < 2 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}

export function readAlongTag(
  runtime: Runtime,
  readsAlong: boolean,
  readers: readonly OtherZelto[],
): ReadAlongTag | null {
  if (readsAlong && runtime.status === 'takenOver') {
    const name = nameOf(runtime.takenBy);
    return { kind: 'typing', text: name, hint: `${name} is typing`, button: 'Take over' };
  }
  const names = readers.filter((r) => r.machine).map(nameOf);
  if (names.length === 0) return null;
  const text = names.length === 1 ? names[0]! : `${names[0]} +${names.length - 1}`;
  const hint = names.length === 1 ? `${names[0]} reads along` : `${joinNames(names)} read along`;
  return { kind: 'reading', text, hint, button: 'Stop' };
}

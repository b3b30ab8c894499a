// The configuration service's own writes into the user's settings file (the welcome's answers, the
// shell profiles it fills in): edits of the lines they concern, never the checked tree written over
// the file. What the file says stays: a key it already sets to the same value keeps its line, and a
// group the write would add is left out where the file has lines of that group of its own (the
// user's profiles, even ones the check refuses, are not mixed with detected ones).
import type { z } from 'zod';
import { ConfigLineWriter } from './config-line-writer';
import { ConfigOverridesWriter, KEYBIND } from './config-overrides-writer';
import { ConfigParser } from './config-parser';
import { ConfigTree, TreePath, deepEqual, getAt, isPlainObject } from './config-tree';

export interface PlannedEdit {
  /** The file's text with the edits made. */
  text: string;
  /** The dotted groups left out because the file has lines of its own in them. */
  withheld: string[];
}

/** The topmost paths where `after` holds a group that `before` does not have at all. */
function addedGroups(after: unknown, before: unknown, path: string[], out: string[]): void {
  if (!isPlainObject(after)) return;
  for (const key of Object.keys(after)) {
    const here = [...path, key];
    const had = isPlainObject(before) ? getAt(before, [key]) : undefined;
    if (had === undefined) {
      if (isPlainObject(after[key])) out.push(here.join('.'));
    } else {
      addedGroups(after[key], had, here, out);
    }
  }
}

const within = (key: string, group: string) => key === group || key.startsWith(`${group}.`);

/**
 * The file's text with the values of `after` that differ from `before` written in as line edits.
 * Both trees are in the form the file holds (without the fallback fonts the check appends).
 */
export function planEdit(fileText: string, after: ConfigTree, before: ConfigTree, schema: z.ZodType): PlannedEdit {
  const own = ConfigParser.settingLines(fileText, schema);
  const groups: string[] = [];
  addedGroups(after, before, [], groups);
  const withheld = groups.filter((g) => own.some((l) => within(l.key, g)));
  let text = fileText;
  for (const [key, value] of ConfigOverridesWriter.toLines(after, before)) {
    if (withheld.some((g) => within(key, g))) continue;
    if (key === KEYBIND) {
      const entry = ConfigParser.parseValue(value, ConfigParser.getSchemaAtDotPath(schema, KEYBIND));
      if (!own.some((l) => l.key === KEYBIND && deepEqual(l.value, entry)))
        text = ConfigLineWriter.add(text, key, value);
      continue;
    }
    const last = own.filter((l) => l.key === key).at(-1);
    if (last && deepEqual(last.value, getAt(after, key.split('.') as TreePath))) continue;
    text = ConfigLineWriter.set(text, [[key, value]]);
  }
  return { text, withheld };
}

/** A text with lines but not one setting or comment among them: nothing of it could be read. */
export function readsAsNothing(text: string): boolean {
  if (ConfigLineWriter.keys(text).size > 0) return false;
  return text.split(/\r?\n/).some((l) => {
    const t = l.trim();
    return t !== '' && !t.startsWith('#');
  });
}

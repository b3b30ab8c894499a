// The look of the git view's code editors: the terminal's colours, a tinted gutter, and token
// colours by kind.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';

const subtle = 'var(--color-grey)';

export const gitEditorTheme = EditorView.theme(
  {
    '&': {
      fontSize: 'var(--git-font-small, 12px)',
      backgroundColor: 'var(--background-color)',
      color: 'var(--foreground-color)',
      height: '100%',
    },
    '.cm-scroller': { fontFamily: 'var(--font-mono, monospace)' },
    '.cm-content': { caretColor: 'var(--cursor-color, var(--foreground-color))' },
    '.cm-gutters': {
      minWidth: '40px',
      backgroundColor: 'color-mix(in srgb, var(--foreground-color) 6%, var(--background-color))',
      color: subtle,
      borderRight: 'none',
    },
    '.cm-activeLine': { backgroundColor: 'color-mix(in srgb, var(--foreground-color) 5%, transparent)' },
    '.cm-activeLineGutter': { backgroundColor: 'color-mix(in srgb, var(--foreground-color) 8%, transparent)' },
    '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': {
      backgroundColor: 'color-mix(in srgb, var(--highlight-color) 35%, transparent) !important',
    },
  },
  { dark: true },
);

export const gitHighlightStyle = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.definitionKeyword, t.moduleKeyword], color: 'var(--color-magenta)' },
  { tag: [t.string, t.character, t.docString], color: 'var(--color-green)' },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: subtle, fontStyle: 'italic' },
  { tag: [t.number, t.integer, t.float], color: 'var(--color-cyan)' },
  { tag: [t.bool, t.null, t.atom, t.self], color: 'var(--color-magenta)' },
  { tag: [t.typeName, t.className, t.namespace], color: 'var(--color-blue)' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: 'var(--color-yellow)' },
  { tag: t.propertyName, color: 'var(--color-cyan)' },
  { tag: t.regexp, color: 'var(--color-red)' },
  { tag: t.escape, color: 'var(--color-cyan)' },
  { tag: t.heading, fontWeight: 'bold', color: 'var(--highlight-color)' },
  { tag: t.strong, fontWeight: 'bold' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strikethrough, textDecoration: 'line-through' },
  { tag: [t.link, t.url], color: 'var(--color-blue)', textDecoration: 'underline' },
  { tag: t.invalid, color: 'var(--color-red)', textDecoration: 'underline wavy' },
  { tag: t.meta, color: subtle },
]);

export function gitEditorLook(): Extension[] {
  return [gitEditorTheme, syntaxHighlighting(gitHighlightStyle)];
}

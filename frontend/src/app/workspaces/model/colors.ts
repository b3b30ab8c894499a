// The colours of workspaces, tabs and stacks. The picker offers the first six; "grey" belongs to the
// default workspace alone.

export const PICKER_COLORS = ['red', 'green', 'yellow', 'blue', 'magenta', 'cyan'] as const;
export type PickerColor = (typeof PICKER_COLORS)[number];
export type ColorName = PickerColor | 'grey';

const ALL: readonly string[] = [...PICKER_COLORS, 'grey'];

export function isColorName(value: unknown): value is ColorName {
  return typeof value === 'string' && ALL.includes(value);
}

/** The style variable a view paints a colour with. */
export function colorVariable(color: ColorName): string {
  return `var(--color-${color})`;
}

/** The colour a name stands for: a ×31 hash of its UTF-16 units over 32 bits, unsigned, mod 6. */
export function fromText(text: string): PickerColor {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return PICKER_COLORS[(hash >>> 0) % PICKER_COLORS.length]!;
}

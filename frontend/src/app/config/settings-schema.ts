// The settings schema: every configuration key with its type, range, messages, description and display
// title. The parser types values by it, the configuration service checks trees and single changes
// against it, and the settings panel picks an editor per key from it. Default values are not here:
// they come from the built-in defaults text.
import * as z from 'zod';
import { THEME_IDS } from './themes';

/** What a node carries in `.meta()` beside zod's own description and title. */
export interface SettingsMeta {
  description?: string;
  title?: string;
  /** A list that gathers the defaults' entries followed by the user's instead of being replaced. */
  additive?: boolean;
  /** Shown in place of the user's own name for the fields of a record. */
  placeholder?: string;
}

// ---------------------------------------------------------------------------------------------------
// Walking the schema

interface NodeDef {
  type: string;
  innerType?: z.ZodType;
  shape?: Record<string, z.ZodType>;
  valueType?: z.ZodType;
  options?: readonly z.ZodType[];
  element?: z.ZodType;
}

function defOf(node: z.ZodType): NodeDef {
  return node._zod.def as unknown as NodeDef;
}

const WRAPPERS = new Set(['optional', 'default', 'prefault', 'nullable', 'readonly', 'catch', 'nonoptional']);

/** The node without its wrappers (optional, default and the like). */
export function unwrapSchema(node: z.ZodType): z.ZodType {
  let cur = node;
  for (let d = defOf(cur); WRAPPERS.has(d.type) && d.innerType; d = defOf(cur)) cur = d.innerType;
  return cur;
}

export function schemaKind(node: z.ZodType): string {
  return defOf(unwrapSchema(node)).type;
}

/** The meta of a node, looked up through its wrappers (the innermost node that has some wins). */
export function settingsMeta(node: z.ZodType): SettingsMeta {
  let out: SettingsMeta = {};
  let cur: z.ZodType | undefined = node;
  while (cur) {
    const m = z.globalRegistry.get(cur) as SettingsMeta | undefined;
    if (m) out = { ...out, ...m };
    const d = defOf(cur);
    cur = WRAPPERS.has(d.type) ? d.innerType : undefined;
  }
  return out;
}

export function objectShape(node: z.ZodType): Record<string, z.ZodType> | undefined {
  const d = defOf(unwrapSchema(node));
  return d.type === 'object' ? d.shape : undefined;
}

export function recordValue(node: z.ZodType): z.ZodType | undefined {
  const d = defOf(unwrapSchema(node));
  return d.type === 'record' ? d.valueType : undefined;
}

export function listItem(node: z.ZodType): z.ZodType | undefined {
  const d = defOf(unwrapSchema(node));
  return d.type === 'array' ? d.element : undefined;
}

export function unionOptions(node: z.ZodType): readonly z.ZodType[] | undefined {
  const d = defOf(unwrapSchema(node));
  return d.type === 'union' ? d.options : undefined;
}

/** The placeholder shown for the user's own field names of a record. */
export function recordPlaceholder(node: z.ZodType): string {
  return settingsMeta(node).placeholder ?? '<name>';
}

export function isAdditive(node: z.ZodType | undefined): boolean {
  return node !== undefined && settingsMeta(node).additive === true;
}

/** Keys the settings panel leaves to the file: additive lists, records and object groups. */
export function isFileOnly(node: z.ZodType): boolean {
  const kind = schemaKind(node);
  return isAdditive(node) || kind === 'record' || kind === 'object';
}

// ---------------------------------------------------------------------------------------------------
// Value types

export const HEX_COLOR_MESSAGE = 'Must be a 4-, 6-, or 8-digit hex color';
export const HEX_DIGITS = /^(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

/** 3, 4, 6 or 8 hex digits; a leading "#" is removed before the check. */
export function hexColor() {
  return z.preprocess(
    (v) => (typeof v === 'string' && v.startsWith('#') ? v.slice(1) : v),
    z.string({ error: HEX_COLOR_MESSAGE }).regex(HEX_DIGITS, { error: HEX_COLOR_MESSAGE }),
  );
}

export const TERMINAL_COLOR_NAMES = [
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
] as const;

/** "background", a terminal colour name or a hex colour. */
export function colorReference() {
  return z.union([z.literal('background'), z.enum(TERMINAL_COLOR_NAMES), hexColor()]);
}

/** The style variable of "background" or a terminal colour name: `brightBlack` is `--color-bright-black`. */
export function colorStyleVariable(name: string): string {
  return `--color-${name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
}

/** A checked colour reference as a style value: a variable for a name, "#" and the digits for a hex colour. */
export function colorReferenceToStyle(ref: string): string {
  if (ref === 'background' || (TERMINAL_COLOR_NAMES as readonly string[]).includes(ref)) {
    return `var(${colorStyleVariable(ref)})`;
  }
  return `#${ref.startsWith('#') ? ref.slice(1) : ref}`;
}

/** "unlimited" or a whole number of at least 0. The word stays a text in the tree; see `limitValue`. */
export function limit() {
  return z.union([z.literal('unlimited'), z.number().int().min(0)]);
}

export type Limit = 'unlimited' | number;

/** A limit as a bound: "unlimited" is Infinity. */
export function limitValue(v: Limit): number {
  return v === 'unlimited' ? Infinity : v;
}

/** "on" or "off"; the older words "hidden" and "visible" read as "on". */
export function featureMode() {
  return z.preprocess((v) => (v === 'hidden' || v === 'visible' ? 'on' : v), z.enum(['on', 'off']));
}

interface IntRange {
  min?: number;
  max?: number;
  minMessage?: string;
  maxMessage?: string;
}

function int(r: IntRange = {}) {
  let s = z.number().int();
  if (r.min !== undefined) s = s.min(r.min, r.minMessage ? { error: r.minMessage } : undefined);
  if (r.max !== undefined) s = s.max(r.max, r.maxMessage ? { error: r.maxMessage } : undefined);
  return s;
}

function num(r: IntRange = {}) {
  let s = z.number();
  if (r.min !== undefined) s = s.min(r.min, r.minMessage ? { error: r.minMessage } : undefined);
  if (r.max !== undefined) s = s.max(r.max, r.maxMessage ? { error: r.maxMessage } : undefined);
  return s;
}

function percent(what: string) {
  return int({ min: 0, max: 100, minMessage: `${what} must be at least 0`, maxMessage: `${what} must be at most 100` });
}

/** An optional field with its description. */
function opt<T extends z.ZodType>(schema: T, description: string, extra: SettingsMeta = {}) {
  return schema.meta({ description, ...extra }).optional();
}

/** An optional strict group. */
function group<S extends z.core.$ZodLooseShape>(shape: S, description?: string, extra: SettingsMeta = {}) {
  return z
    .strictObject(shape)
    .meta({ ...(description === undefined ? {} : { description }), ...extra })
    .optional();
}

// ---------------------------------------------------------------------------------------------------
// Core groups

const general = group(
  {
    enable_watch_config: opt(z.boolean(), 'Apply changes to the settings file as soon as it is saved.'),
    update_check: opt(
      z.boolean(),
      'Look for a new version when Zelto starts and about every six hours. Zelto only goes online for this while it is on. Under About Zelto you can always look by hand.',
    ),
    update_install: opt(
      z.enum(['background', 'ask']),
      'How Zelto keeps itself up to date. `background` downloads a new version as soon as it is found and offers a restart. `ask` only announces it and downloads when you choose to update.',
    ),
    update_prereleases: opt(
      z.boolean(),
      'Also offer new versions that are still being tried out. You get them earlier, but they may have more bugs. When you turn this off, you keep the version you have until a newer one is released for everyone.',
    ),
    keep_awake: opt(
      z.boolean(),
      'Keep this computer from going to sleep when idle, while Zelto runs. Paired machines can still reach it. The display may turn off and the session may lock.',
    ),
    background: opt(
      z.boolean(),
      'Start Zelto at login without a window and keep it running in the tray when you close the last window. Your terminals keep running, and opening Zelto brings them back as they were. Paired machines can reach this computer all the time.',
    ),
    session_restore: group(
      {
        enabled: opt(
          z.boolean(),
          'Bring back your workspaces, tabs, panes and terminal output when Zelto starts. Off starts fresh each time, and you save workspaces by hand instead.',
        ),
        scrollback: opt(
          z.boolean(),
          'Bring back what the terminals showed, above a separator line. Off restores the layout with empty terminals.',
        ),
        max_lines: opt(
          int({ min: 0 }),
          'How many lines of output are kept per terminal for the next start. 0 keeps none.',
        ),
      },
      'Bring workspaces, tabs and terminal output back on the next launch.',
    ),
  },
  'Settings that apply to the whole app.',
);

const FONT_WEIGHTS = ['normal', 'bold', '100', '200', '300', '400', '500', '600', '700', '800', '900'] as const;
const fontSize = () => int({ min: 1, minMessage: 'Font size must be at least 1' });

const font = group(
  {
    family: opt(z.string(), 'Font of the terminal. With `monospace` Zelto picks a fitting font for your system.'),
    size: opt(fontSize(), 'Terminal font size in pixels.'),
    enable_ligatures: opt(
      z.boolean(),
      'Join character pairs such as `->` and `!=` into one symbol (needs a font with ligatures).',
    ),
    weight: opt(z.enum(FONT_WEIGHTS), 'Weight of normal terminal text.'),
    weight_bold: opt(z.enum(FONT_WEIGHTS), 'Weight of bold terminal text.'),
    custom_glyphs: opt(z.boolean(), 'Draw box-drawing and block characters instead of taking them from the font.'),
    draw_bold_text_in_bright_colors: opt(z.boolean(), 'Show bold text in the bright variant of its color.'),
    rescale_overlapping_glyphs: opt(
      z.boolean(),
      'Shrink glyphs that are wider than their cell so they stop overlapping.',
    ),
    app: group(
      {
        family: opt(z.string(), 'Font of tabs, menus and panels. The terminal has its own font.'),
        size: opt(fontSize(), 'Font size of tabs, menus and panels in pixels.'),
      },
      'Font of the app UI, separate from the terminal font.',
      { title: 'App UI' },
    ),
  },
  'Terminal and app fonts.',
);

function ansiColors(): Record<string, z.ZodType> {
  const out: Record<string, z.ZodType> = {};
  ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'].forEach((name, n) => {
    out[name] = opt(hexColor(), `ANSI color ${n} (${name}).`);
  });
  ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'].forEach((name, n) => {
    const text = n === 0 ? 'ANSI color 8 (bright black / grey).' : `ANSI color ${n + 8} (bright ${name}).`;
    out[`bright_${name}`] = opt(hexColor(), text);
  });
  return out;
}

const color = group(
  {
    theme: opt(
      z.enum(THEME_IDS),
      'The colors Zelto starts from. A color you set yourself replaces the one of the theme.',
    ),
    foreground: opt(hexColor(), 'Default text color of the terminal.'),
    background: opt(hexColor(), 'Terminal background color.'),
    highlight: opt(hexColor(), 'Accent color for highlighted UI elements, e.g. the active tab.'),
    error: opt(
      colorReference(),
      'Color of what failed: an error notification, an agent with an error. A terminal color name or hex.',
    ),
    warning: opt(
      colorReference(),
      'Color of what needs you: a warning, an agent that waits for an answer. A terminal color name or hex.',
    ),
    success: opt(
      colorReference(),
      'Color of what went well: a success notification, an agent that is done. A terminal color name or hex.',
    ),
    info: opt(
      colorReference(),
      'Color of what is going on: an info notification, a working agent. A terminal color name or hex.',
    ),
    ...ansiColors(),
  },
  'Terminal color palette. Colors are hex without `#`. 8 digits add alpha.',
);

const cursor = group(
  {
    width: opt(
      int({
        min: 0,
        max: 10,
        minMessage: 'Cursor-With must be at least 0',
        maxMessage: 'Cursor-With must be at most 10',
      }),
      'Cursor width in pixels, for the bar style.',
    ),
    blink: opt(z.boolean(), 'Let the cursor blink.'),
    style: opt(z.enum(['bar', 'underline', 'block']), 'Cursor shape while the terminal has focus.'),
    inactive_style: opt(
      z.enum(['outline', 'block', 'bar', 'underline', 'none']),
      'Cursor shape while the terminal does not have focus.',
    ),
    color: opt(hexColor(), 'Cursor color.'),
    accent_color: opt(hexColor(), 'Color of the character underneath a block cursor.'),
    alt_click_moves_cursor: opt(z.boolean(), 'Alt+click moves the shell cursor to the clicked position.'),
  },
  'Cursor shape, color and behaviour.',
);

const paddingSide = (side: string) =>
  opt(num({ min: 0 }), `Space between the terminal text and the ${side} edge, in multiples of the app font size.`);

const padding = group(
  {
    left: paddingSide('left'),
    right: paddingSide('right'),
    top: paddingSide('top'),
    bottom: paddingSide('bottom'),
    remove_on_full_screen_app: opt(
      z.boolean(),
      'Remove the padding while a full-screen program such as vim or less is open.',
    ),
  },
  'Space around the terminal text.',
);

const backgroundImage = group(
  {
    path: opt(
      z.string(),
      'Path to a background image. Leave it empty for none. With an image the terminal is transparent, which costs some rendering performance.',
    ),
    opacity: opt(percent('Opacity'), 'Opacity of the background image, 0-100.'),
    blur: opt(
      int({ min: 0, max: 10, minMessage: 'Blur must be at least 0', maxMessage: 'Blur must be at most 10' }),
      'Blur radius of the background image behind the panes, 0-10. Between them it stays sharp.',
    ),
  },
  'Optional terminal background image.',
);

const menu = group(
  { opacity: opt(percent('Opacity'), 'Opacity of menus and panels, 0-100.') },
  'Appearance of menus and panels.',
);

const scrollbar = group(
  {
    width: opt(int({ min: 0 }), 'Scrollbar width in pixels. 0 hides it.'),
    overview_ruler_border_color: opt(
      hexColor(),
      'Border color of the strip beside the scrollbar that marks search matches.',
    ),
    slider_color: opt(hexColor(), 'Scrollbar slider color.'),
    slider_hover_color: opt(hexColor(), 'Scrollbar slider color while hovered.'),
    slider_active_color: opt(hexColor(), 'Scrollbar slider color while being dragged.'),
    sensitivity: opt(
      int({ min: 0, minMessage: 'Scrollbar sensitivity must be at least 0' }),
      'Lines scrolled per mouse-wheel notch.',
    ),
    scroll_on_user_input: opt(z.boolean(), 'Jump to the bottom when you start typing.'),
    smooth_scroll_duration: opt(
      int({ min: 0, minMessage: 'Scrollbar smooth scroll duration must be at least 0' }),
      'Duration of smooth scrolling in milliseconds. 0 disables it.',
    ),
    fast_scroll_sensitivity: opt(int({ min: 0 }), 'How many times faster the terminal scrolls while you hold Alt.'),
  },
  'Scrollbar appearance and scrolling behaviour.',
);

const selection = group(
  {
    clear_on_copy: opt(z.boolean(), 'Clear the selection right after copying.'),
    copy_on_select: opt(
      z.boolean(),
      'Copy text to the clipboard as soon as you select it with the mouse. The selection stays.',
    ),
    background_color: opt(hexColor(), 'Background color of selected text in the focused terminal.'),
    inactive_background_color: opt(hexColor(), 'Background color of selected text in an unfocused terminal.'),
    right_click_selects_word: opt(z.boolean(), 'Right-click selects the word under the pointer.'),
  },
  'Text selection colors and behaviour.',
);

const clipboard = group(
  {
    read: opt(
      z.enum(['ask', 'allow', 'deny']),
      'Whether programs in the terminal may read your clipboard (OSC 52). `ask` asks you each time.',
    ),
    write: opt(z.enum(['allow', 'deny']), 'Whether programs in the terminal may put text on your clipboard (OSC 52).'),
    trim_trailing_spaces: opt(z.boolean(), 'Strip trailing spaces from copied lines.'),
  },
  'Clipboard access and copy behaviour.',
);

export const MAX_SHELL_PROFILES = 9;

const shellProfile = z
  .strictObject({
    shell_type: z.enum(['PowerShell', 'ZSH', 'Bash']).meta({ description: 'Which shell this profile launches.' }),
    path: z.string().min(1).meta({ description: 'Path of the shell executable, e.g. `/bin/zsh`.' }),
    args: opt(z.array(z.string()), 'Extra launch arguments for the shell.'),
    env: opt(z.record(z.string(), z.string()), 'Environment variables added to the shell process.', {
      placeholder: '<var>',
    }),
    working_dir: opt(z.string(), 'Directory the shell starts in.'),
    inject_zelto_cli: z
      .boolean()
      .meta({ description: 'Make the `zelto` command available in this shell.' })
      .default(true),
    enable_shell_integration: z
      .boolean()
      .meta({
        description:
          'Let Zelto see which commands run in this shell, whether they succeed and the current directory. Off leaves the command history and command status empty.',
      })
      .default(true),
    load_user_rc: z
      .boolean()
      .meta({
        description: 'Also load your own shell startup files (`.zshrc`, `.bashrc`, the PowerShell profile).',
      })
      .default(true),
  })
  .meta({ description: 'One shell profile: which shell to start and how.' });

const shell = z
  .strictObject({
    default: z
      .string()
      .min(1)
      .meta({ description: 'Name of the profile new terminals start with. It must exist in `shell.profiles`.' }),
    order: opt(z.array(z.string().min(1)), 'Order the profiles appear in menus and on the shell-profile shortcuts.'),
    profiles: z
      .record(z.string(), shellProfile)
      .meta({ description: 'Named shell profiles, at most 9.', placeholder: '<name>' }),
  })
  .superRefine((s, ctx) => {
    const names = Object.keys(s.profiles);
    if (names.length > MAX_SHELL_PROFILES) {
      ctx.addIssue({ code: 'custom', path: ['profiles'], message: 'At most 9 shell profiles may be defined.' });
    }
    const known = (n: string) => Object.prototype.hasOwnProperty.call(s.profiles, n);
    if (!known(s.default)) {
      ctx.addIssue({
        code: 'custom',
        path: ['default'],
        message: `Default shell profile '${s.default}' is not defined in shell.profiles.`,
      });
    }
    (s.order ?? []).forEach((name, i) => {
      if (!known(name)) {
        ctx.addIssue({
          code: 'custom',
          path: ['order', i],
          message: `Shell profile '${name}' in shell.order is not defined in shell.profiles.`,
        });
      }
    });
  })
  .meta({
    description:
      'Shell profiles and which one starts by default. `<name>` is a profile name you choose. At most 9 profiles. `shell.default` must name one of them.',
  })
  .optional();

const promptSegment = z
  .strictObject({
    field: opt(z.string().min(1), 'Data field to display, e.g. `directory`, `user`, `machine`, `duration`.'),
    text: opt(z.string(), 'Static text to display, instead of a `field`.'),
    foreground: opt(
      colorReference(),
      "Text color: a terminal color name, hex, or `background` for the theme's background color.",
    ),
    background: opt(colorReference(), 'Background color: a terminal color name or hex.'),
    bold: opt(z.boolean(), 'Render the segment bold.'),
    italic: opt(z.boolean(), 'Render the segment italic.'),
    underline: opt(z.boolean(), 'Underline the segment.'),
    size: opt(int({ min: 1 }), 'Font size override for this segment.'),
    when: opt(z.string().min(1), 'Only show the segment when the condition holds, e.g. `returnCode!=0`.'),
    padding_left: opt(int(), 'Inner padding left of the content.'),
    padding_right: opt(int(), 'Inner padding right of the content.'),
    margin_left: opt(int(), 'Outer margin left of the segment.'),
    margin_right: opt(int(), 'Outer margin right of the segment.'),
    radius_left: opt(int({ min: 0 }), 'Corner radius on the left side.'),
    radius_right: opt(int({ min: 0 }), 'Corner radius on the right side.'),
    title: opt(z.string(), 'Tooltip shown when hovering the segment.'),
    format: opt(
      z.enum(['string', 'number', 'json', 'upper', 'lower', 'timespan']),
      'How the value is rendered, e.g. `timespan` for a duration.',
    ),
    fallback: opt(z.string(), 'Shown when the field has no value.'),
  })
  .superRefine((seg, ctx) => {
    const hasField = seg.field !== undefined;
    const hasText = seg.text !== undefined;
    if (hasField && hasText) {
      ctx.addIssue({ code: 'custom', message: 'Segment must not contain both "field" and "text".' });
    } else if (!hasField && !hasText) {
      ctx.addIssue({ code: 'custom', message: 'Segment must contain exactly one of "field" or "text".' });
    }
  });

const promptProfile = z.strictObject({
  order: z
    .array(z.string().min(1))
    .min(1)
    .meta({ description: 'Segment names to render, in order. Each must exist under `prompt.segment`.' }),
  default_separator: opt(z.string(), 'Text inserted between segments.'),
});

const prompt = z
  .strictObject({
    active: z.string().min(1).meta({ description: 'Name of the prompt profile in use.' }),
    profile: z
      .record(z.string(), promptProfile)
      .meta({ description: 'Named prompt profiles. Each lists the segments it renders.', placeholder: '<name>' }),
    segment: z
      .record(z.string(), promptSegment)
      .meta({ description: 'Named segments a profile can reference.', placeholder: '<name>' }),
  })
  .superRefine((p, ctx) => {
    const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);
    if (!own(p.profile, p.active)) {
      ctx.addIssue({
        code: 'custom',
        path: ['active'],
        message: `Active prompt profile "${p.active}" is not defined under prompt.profile.*`,
      });
      return;
    }
    for (const [name, profile] of Object.entries(p.profile)) {
      for (const segment of profile.order) {
        if (!own(p.segment, segment)) {
          ctx.addIssue({
            code: 'custom',
            path: ['profile', name, 'order'],
            message: `Profile "${name}" references missing segment "${segment}" under prompt.segment.*`,
          });
        }
      }
    }
  })
  .meta({
    description:
      'The prompt Zelto draws. `<name>` is a profile or segment name you choose. A segment sets exactly one of `field` or `text`.',
  })
  .optional();

export const KEYBIND_MESSAGE = 'Keybind must be of the form [trigger:]*combo[>combo...]=action[:arg...]';
/** A key binding line: trigger prefixes, combinations joined by ">", "=", the action, arguments. */
export const KEYBIND_LINE =
  /^(?:(?:broadcast|workspace|unconsumed|performable|always):)*[^ \t=>:]+(?:>[^ \t=>:]+)*=[A-Za-z0-9_]+(?::[\s\S]*)?$/;

const keybind = z
  .array(
    z.string().regex(KEYBIND_LINE, { error: KEYBIND_MESSAGE }).meta({
      description:
        'Keybinding lines, additive: `[trigger:]combo[>combo...]=action[:arg...]`. Triggers: `always` (also while a full-screen terminal app runs), `performable` (the key is only consumed when the action did something), `broadcast` (the action reaches every terminal of the window), `workspace` (every terminal of the workspace that is showing), `unconsumed`. An argument runs to the end of the line and may hold any character.',
    }),
  )
  .meta({
    description:
      'A key for an action, one per line, e.g. `keybind = Command+T=new_tab`. Your lines add to the defaults. The last line for an action wins.',
    additive: true,
  })
  .optional();

const searchColors = (what: string) => ({
  background: opt(hexColor(), `Fill color of ${what}.`),
  border: opt(hexColor(), `Border color of ${what}.`),
  overview_ruler: opt(hexColor(), `Color of the mark ${what} gets in the strip beside the scrollbar.`),
});

const terminal = group(
  {
    webgl: opt(
      z.boolean(),
      'Draw the terminal with the graphics card, which is faster. Turn it off if text looks broken.',
    ),
    scrollback_lines: opt(
      int({ min: 100, minMessage: 'Scrollback lines must be at least 100' }),
      'How many lines of earlier output a terminal keeps for scrolling back.',
    ),
    inactive_overlay_opacity: opt(percent('Opacity'), 'How strongly panes that are not focused are dimmed, 0-100.'),
    ignore_bracketed_paste_mode: opt(
      z.boolean(),
      'Paste text as if you had typed it. A line break in pasted text then runs the command at once.',
    ),
    minimum_contrast_ratio: opt(
      num(),
      'Adjust text colors until they stand out from their background by at least this ratio. 1 changes nothing.',
    ),
    screen_reader_mode: opt(z.boolean(), 'Let screen readers read the terminal output.'),
    tab_stop_width: opt(num(), 'Width of a tab character in columns.'),
    word_separator: opt(z.string(), 'Characters that end a word when you double-click to select it.'),
    decoration: group(
      {
        color: group(searchColors('a match'), 'Colors of the matches a search finds in the terminal.'),
        active_color: group(searchColors('the current match'), 'Colors of the match the search currently stands on.'),
      },
      'Colors of search matches in the terminal.',
    ),
    progress_bar: group(
      {
        enabled: opt(z.boolean(), 'Show a progress bar in the terminal header while a program reports progress.'),
      },
      'Progress that programs report (OSC 9;4), shown in the terminal header.',
    ),
    images: group(
      {
        enabled: opt(z.boolean(), "Show images that programs print into the terminal (sixel and iTerm2's OSC 1337)."),
        storage_limit_mb: opt(
          num({ min: 1, max: 1000 }),
          'Megabytes of images each terminal keeps. When it is full the oldest images are replaced by a placeholder.',
        ),
      },
      'Inline images in the terminal output.',
    ),
    history: group(
      {
        max_entries: opt(
          limit(),
          'How many commands the history keeps per shell, or `unlimited`. The oldest go first. 0 keeps none.',
        ),
        ignore_commands_with_leading_space: opt(
          z.boolean(),
          'Keep a command out of the history when you type a space in front of it, as bash and zsh do.',
        ),
        import_shell_history: opt(
          z.boolean(),
          "When the history is empty, fill it from your shell's own history file (bash, zsh, PowerShell).",
        ),
        auto_execute: opt(
          z.boolean(),
          'Run a command as soon as you pick it from the history. Off puts it on the input line and waits for Enter.',
        ),
      },
      'The commands you ran, used by autocomplete and the command history.',
    ),
  },
  'Terminal rendering and behaviour.',
);

const autocomplete = group(
  {
    provider: group({
      timeout_ms: opt(
        int({ min: 1 }),
        'How long autocomplete waits, in milliseconds, for suggestions it has to look up (branches, containers) before it shows the rest.',
      ),
    }),
    allowed_return_codes: opt(
      z.array(int()),
      'Suggest only commands from your history that ended with one of these exit codes. `[0]` suggests only successful commands. Empty suggests all.',
    ),
    allowed_return_codes_by_command: opt(
      z.record(z.string(), z.array(int())),
      'Exit codes for one command, named by its first word, instead of `allowed_return_codes`, e.g. `allowed_return_codes_by_command.grep = [0,1]`.',
      { placeholder: '<name>' },
    ),
  },
  'Command autocomplete behaviour.',
);

// ---------------------------------------------------------------------------------------------------
// Notification sources

export interface NotificationEventSetting {
  /** The node of the setting, with its description and range. */
  schema: z.ZodType;
  /** The default as shown by the settings panel. */
  defaultText: string;
}

export interface NotificationEventDeclaration {
  id: string;
  label: string;
  description?: string;
  settings?: Record<string, NotificationEventSetting>;
}

export interface NotificationSourceDeclaration {
  id: string;
  label: string;
  events: readonly NotificationEventDeclaration[];
}

export const TERMINAL_NOTIFICATION_SOURCE: NotificationSourceDeclaration = {
  id: 'terminal',
  label: 'Terminal',
  events: [
    {
      id: 'osc9',
      label: 'A program asks for attention',
      description: 'Notify when a program in the terminal sends a message (OSC 9 or OSC 777).',
    },
    {
      id: 'long_running_command',
      label: 'A long-running command finishes',
      description: 'Notify when a command that ran for a while has finished.',
      settings: {
        minimum_duration_seconds: {
          schema: int({ min: 0 }).meta({
            description: 'Notify only when a command ran for at least this many seconds.',
          }),
          defaultText: '10',
        },
      },
    },
  ],
};

export const ERRORS_NOTIFICATION_SOURCE: NotificationSourceDeclaration = {
  id: 'errors',
  label: 'Errors',
  events: [
    {
      id: 'handled',
      label: 'A handled error is reported',
      description: 'Notify about errors Zelto could recover from.',
    },
    {
      id: 'unhandled',
      label: 'An unhandled error occurs',
      description: 'Notify when Zelto ran into an unexpected error.',
    },
  ],
};

export const CODING_AGENTS_NOTIFICATION_SOURCE: NotificationSourceDeclaration = {
  id: 'coding_agents',
  label: 'Coding agents',
  events: [
    {
      id: 'question',
      label: 'Agent needs you',
      description: 'Notify when an agent waits for a permission, an answer or a login.',
    },
    { id: 'ready', label: 'Agent is done', description: 'Notify when an agent has finished and waits for you.' },
    { id: 'error', label: 'Agent reports an error', description: 'Notify when an agent reports an error.' },
  ],
};

/** The sources that are always present; the features hand in theirs after these. */
export const CORE_NOTIFICATION_SOURCES: readonly NotificationSourceDeclaration[] = [
  TERMINAL_NOTIFICATION_SOURCE,
  ERRORS_NOTIFICATION_SOURCE,
];

function notificationGroup(sources: readonly NotificationSourceDeclaration[]) {
  const sourceShape: Record<string, z.ZodType> = {};
  for (const source of sources) {
    const events: Record<string, z.ZodType> = {};
    for (const event of source.events) {
      const shape: Record<string, z.ZodType> = {
        enabled: opt(z.boolean(), event.description ?? event.label),
      };
      for (const [key, setting] of Object.entries(event.settings ?? {})) shape[key] = setting.schema.optional();
      events[event.id] = z.strictObject(shape).meta({ title: event.label, description: event.description }).optional();
    }
    sourceShape[source.id] = z.strictObject(events).meta({ title: source.label }).optional();
  }
  const channel = (title: string, description: string, shape: z.core.$ZodLooseShape) =>
    group(shape, description, { title });
  return group(
    {
      channel: group(
        {
          app: channel('In-app', 'In-app notification toasts.', {
            enabled: opt(z.boolean(), 'Show notifications inside Zelto.'),
            duration_seconds: opt(
              limit(),
              'Seconds an in-app notification stays before it fades. `unlimited` keeps it until you dismiss it. 0 shows none.',
            ),
          }),
          os: channel('Operating system', 'Desktop notifications from the operating system.', {
            enabled: opt(z.boolean(), 'Send notifications to the operating system.'),
          }),
          badge: channel('Tab badge', "The unread mark on a terminal's tab.", {
            enabled: opt(
              z.boolean(),
              "Mark the tab of the terminal a notification belongs to while that terminal isn't focused.",
            ),
          }),
        },
        'Where notifications are delivered.',
        { title: 'Channels' },
      ),
      source: group(sourceShape, 'Which events of which source notify you.', { title: 'Sources' }),
    },
    'Which events notify you, and how.',
  );
}

// ---------------------------------------------------------------------------------------------------
// Features

export interface FeatureSettingsDeclaration {
  id: string;
  /** Default position in the side menu. */
  order: number;
  /** Settings of the feature beside `mode` and `order`. */
  settings?: Record<string, z.ZodType>;
  /** Replaces the usual description of `mode`. */
  modeDescription?: string;
}

const MODE_DESCRIPTION =
  'Turn the feature on or off. Off removes it entirely, including its side-menu entry and actions.';

function relayAddress() {
  return z.union([
    z.literal('off'),
    z.string().refine(
      (v) => {
        try {
          const u = new URL(v);
          return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
        } catch {
          return false;
        }
      },
      { error: 'Must be off or an http or https address' },
    ),
  ]);
}

const onOff = () => z.enum(['on', 'off']);

/** The features' settings: the feature registry hands these in as the features' contributions. */
export const FEATURE_SETTINGS: readonly FeatureSettingsDeclaration[] = [
  { id: 'workspace', order: 10 },
  {
    id: 'coding_agents',
    order: 20,
    settings: {
      share: opt(
        onOff(),
        'Whether paired machines see the coding agents that run on this one and their messages, while they are connected.',
      ),
    },
  },
  {
    id: 'git',
    order: 30,
    settings: {
      avatars: opt(
        onOff(),
        "Show commit authors' pictures from an avatar service. The service receives a hash of each author's e-mail address.",
      ),
    },
  },
  { id: 'search', order: 40 },
  { id: 'process_info', order: 50 },
  { id: 'command_palette', order: 60 },
  {
    id: 'notification_overview',
    order: 70,
    settings: {
      max_items: opt(limit(), 'How many notifications the overview keeps, or `unlimited`.'),
    },
  },
  {
    id: 'remote',
    order: 90,
    modeDescription: `${MODE_DESCRIPTION} To reach this computer whenever it is on, also turn on \`general.background\` (Zelto starts at login and stays in the tray) and \`general.keep_awake\` (the computer does not go to sleep).`,
    settings: {
      new_shells: opt(
        onOff(),
        'Whether paired machines may open new shells on this one, by its shell profiles, while Remote is on here.',
      ),
      relay: opt(
        relayAddress(),
        'The relay server through which paired machines in other networks find and reach each other. It only passes on encrypted data. `off` reaches paired machines in your local network only.',
      ),
    },
  },
];

/** A schema extension: root fields that join the core groups. */
export type SettingsExtension = Record<string, z.ZodType>;

/** The `feature` group of the given features. */
export function featureSettingsExtension(features: readonly FeatureSettingsDeclaration[]): SettingsExtension {
  const shape: Record<string, z.ZodType> = {};
  for (const f of features) {
    shape[f.id] = z
      .strictObject({
        mode: opt(featureMode(), f.modeDescription ?? MODE_DESCRIPTION),
        order: opt(int(), 'Position in the side menu. Lower numbers come first.'),
        ...(f.settings ?? {}),
      })
      .optional();
  }
  return {
    feature: group(shape, 'Each feature can be switched off entirely and ordered in the side menu.'),
  };
}

// ---------------------------------------------------------------------------------------------------
// Assembly

export interface SettingsSchemaOptions {
  extensions?: readonly SettingsExtension[];
  notificationSources?: readonly NotificationSourceDeclaration[];
}

export type SettingsSchema = z.ZodObject<Record<string, z.ZodType>, z.core.$strict>;

/** The core groups plus every extension's fields; a root field declared twice is refused. */
export function buildSettingsSchema(options: SettingsSchemaOptions = {}): SettingsSchema {
  const shape: Record<string, z.ZodType> = {
    general,
    font,
    color,
    cursor,
    padding,
    background_image: backgroundImage,
    menu,
    scrollbar,
    selection,
    clipboard,
    shell,
    prompt,
    keybind,
    terminal,
    autocomplete,
    notification: notificationGroup(options.notificationSources ?? CORE_NOTIFICATION_SOURCES),
  };
  for (const ext of options.extensions ?? []) {
    for (const [key, node] of Object.entries(ext)) {
      if (Object.prototype.hasOwnProperty.call(shape, key)) {
        throw new Error(`Duplicate settings schema key: ${key}`);
      }
      shape[key] = node;
    }
  }
  return z.strictObject(shape);
}

/** The schema with the features and the three notification sources declared in this file. */
export function buildFullSettingsSchema(): SettingsSchema {
  return buildSettingsSchema({
    extensions: [featureSettingsExtension(FEATURE_SETTINGS)],
    notificationSources: [...CORE_NOTIFICATION_SOURCES, CODING_AGENTS_NOTIFICATION_SOURCE],
  });
}

const DEFAULT_LINE = /^([A-Za-z0-9_.-]+)\s*=\s*(.+)$/;

/**
 * The default value texts shown by the settings panel: each key of the defaults text with its value
 * (one pair of outer quotes removed; the last line of a key wins), then for every notification event
 * `enabled` "false" and its settings' own defaults where the text sets none.
 */
export function buildDefaultSettings(
  defaultsText: string,
  sources: readonly NotificationSourceDeclaration[],
): Map<string, string> {
  const out = new Map<string, string>();
  for (const raw of defaultsText.split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    if (line === '' || line.startsWith('#')) continue;
    const m = DEFAULT_LINE.exec(line);
    if (!m) continue;
    let value = m[2].trim();
    if (value.length >= 1 && (value[0] === '"' || value[0] === "'") && value.endsWith(value[0])) {
      value = value.length >= 2 ? value.slice(1, -1) : '';
    }
    out.set(m[1], value);
  }
  for (const source of sources) {
    for (const event of source.events) {
      const base = `notification.source.${source.id}.${event.id}`;
      if (!out.has(`${base}.enabled`)) out.set(`${base}.enabled`, 'false');
      for (const [key, setting] of Object.entries(event.settings ?? {})) {
        if (!out.has(`${base}.${key}`)) out.set(`${base}.${key}`, setting.defaultText);
      }
    }
  }
  return out;
}

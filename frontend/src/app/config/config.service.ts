// The window's configuration: the built-in defaults, the user's settings file and the `--set`
// overrides read into one checked tree with its diagnostics; the file created on the first start,
// watched and read again when it changes, and single keys written into it. The file is shared by
// every window of the application; each window's watcher picks up the others' writes.
import { BehaviorSubject, Observable, ReplaySubject, Subscription } from 'rxjs';
import type { z } from 'zod';
import type { CliOverridesPort, DefaultConfigPort, OsPort, PathsPort } from '../ports/app.port.js';
import type { FileSystemPort } from '../ports/files.port.js';
import type { ShellProfile } from '../ports/pty.port.js';
import { reportException } from '../ground/error-report.js';
import { planEdit, readsAsNothing } from './config-edits.js';
import { ConfigLineWriter } from './config-line-writer.js';
import { ConfigOverridesWriter } from './config-overrides-writer.js';
import { ConfigDiagnostic, ConfigParser, FONT_FALLBACKS, Platform } from './config-parser.js';
import { ConfigTree, deepCopy, getAt, isPlainObject, removeAt, setAt } from './config-tree.js';
import type { EnvironmentService } from './environment.service.js';
import {
  NotificationSourceDeclaration,
  SettingsExtension,
  SettingsSchema,
  buildDefaultSettings,
  buildSettingsSchema,
} from './settings-schema.js';
import { DEFAULT_THEME, THEME_COLOR_NAMES, Theme, themeById } from './themes.js';

/** How long the file must stay quiet after a change before it is read again. */
export const WATCH_SETTLE_MS = 1000;

export interface ConfigLoadOptions {
  /** Schema extensions of the features. */
  settingsExtensions?: readonly SettingsExtension[];
  notificationSources?: readonly NotificationSourceDeclaration[];
  /**
   * On the first start, before the settings file is written: may change the configuration in place,
   * and name the dotted keys the file gets even where they equal the defaults (the user's answers).
   */
  firstStart?: (config: ConfigTree) => Promise<FirstStartKeys> | FirstStartKeys;
  /** Fills in what the configuration lacks, in place; true when it filled something in. */
  completeDefaults?: (config: ConfigTree) => Promise<boolean> | boolean;
  /** Runs at every read before the watch is set up again. */
  beforeWatch?: (config: ConfigTree) => Promise<void> | void;
}

export type FirstStartKeys = void | readonly string[];

/** A change per dotted key: the new value, or null (or undefined) to return the key to its default. */
export type ConfigChanges = Record<string, unknown>;

export interface OrderedShellProfile {
  name: string;
  profile: ShellProfile;
  isDefault: boolean;
}

export interface ConfigServiceDeps {
  environment: Pick<EnvironmentService, 'configDir' | 'configFilePath'>;
  files: Pick<FileSystemPort, 'exists' | 'mkdir' | 'readTextFile' | 'writeTextFile' | 'watchChanges$'>;
  paths: Pick<PathsPort, 'dirname'>;
  defaults: Pick<DefaultConfigPort, 'read'>;
  overrides: Pick<CliOverridesPort, 'getSerializedOverrides'>;
  os: Pick<OsPort, 'platform'>;
  log: { info(message: string): void };
}

interface LoadedFile {
  config: ConfigTree;
  diagnostics: ConfigDiagnostic[];
  /** What the file's values are compared with when the file is written whole. */
  defaults: ConfigTree;
  /** The overrides that took part, if any. */
  overrides: string | null;
  /** The file's own text, and its values as typed but not yet checked. */
  text: string;
  ownTree: ConfigTree;
  /** The file could not be read: the defaults stand in for it, and nothing is written into it. */
  unreadable: boolean;
}

// eslint-disable-next-line no-control-regex
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f]/;

/** The `--set` lines behind the file's, so that they win; a blank text adds nothing. */
export function withOverrides(text: string, overrides: string | null | undefined): string {
  const extra = overrides?.trim() ?? '';
  if (extra === '') return text;
  const own = text.trimEnd();
  return own === '' ? extra : `${own}\n${extra}`;
}

/** The defaults lines a theme other than the built-in one puts in place of the built-in colours. */
export function themeColorLines(theme: Theme): string {
  const b = theme.background;
  const h = theme.highlight;
  const k = theme.colors.black;
  const lines: [string, string][] = [
    ['color.background', b],
    ['color.foreground', theme.foreground],
    ['color.highlight', h],
    ['cursor.color', `${h}cc`],
    ['selection.background_color', `${h}cc`],
    ['cursor.accent_color', `${h}66`],
    ['selection.inactive_background_color', `${h}66`],
    ['scrollbar.overview_ruler_border_color', `${b}00`],
    ['scrollbar.slider_color', `${k}66`],
    ['scrollbar.slider_hover_color', k],
    ['scrollbar.slider_active_color', k],
  ];
  for (const name of THEME_COLOR_NAMES) {
    lines.push([`color.${name}`, theme.colors[name]], [`color.bright_${name}`, theme.colors[name]]);
  }
  return lines.map(([key, value]) => `${key} = ${value}`).join('\n');
}

function sameKeys(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  return a.size === b.size && [...a].every((k) => b.has(k));
}

function profileOf(value: unknown): ShellProfile {
  return deepCopy(value) as ShellProfile;
}

export class ConfigService {
  private current: ConfigTree | null = null;
  private readonly configs = new ReplaySubject<ConfigTree>(1);
  private readonly diagnosticLists = new ReplaySubject<ConfigDiagnostic[]>(1);
  private readonly userKeySets = new BehaviorSubject<ReadonlySet<string>>(new Set());
  private options: ConfigLoadOptions | null = null;
  private builtSchema: SettingsSchema | null = null;
  private builtDefaultSettings: Map<string, string> | null = null;
  private pendingWrite: Promise<void> = Promise.resolve();
  private firstStartTask: Promise<void> | null = null;
  private watch: Subscription | null = null;
  /** The file's text and the overrides of the last published read. */
  private lastRead: { text: string; overrides: string | null } | null = null;

  /** Loaded configurations, the current one first. */
  readonly config$: Observable<ConfigTree> = this.configs.asObservable();
  /** The diagnostics of every read. */
  readonly diagnostics$: Observable<ConfigDiagnostic[]> = this.diagnosticLists.asObservable();
  /** The keys the settings file itself sets, now and on every change of the set. */
  readonly userKeys$: Observable<ReadonlySet<string>> = this.userKeySets.asObservable();

  constructor(private readonly deps: ConfigServiceDeps) {}

  get config(): ConfigTree {
    if (!this.current) throw new Error('Config is not loaded!');
    return this.current;
  }

  get schema(): SettingsSchema {
    if (!this.builtSchema) throw new Error('Config is not loaded!');
    return this.builtSchema;
  }

  /** The default value texts per key, as the settings show them. */
  get defaultSettings(): Map<string, string> {
    if (!this.builtDefaultSettings) throw new Error('Config is not loaded!');
    return this.builtDefaultSettings;
  }

  async load(options: ConfigLoadOptions): Promise<void> {
    this.options = options;
    this.builtSchema = buildSettingsSchema({
      extensions: options.settingsExtensions,
      notificationSources: options.notificationSources,
    });
    const defaultsText = await this.deps.defaults.read();
    this.builtDefaultSettings = buildDefaultSettings(defaultsText, options.notificationSources ?? []);
    await this.read();
  }

  reload(): Promise<void> {
    return this.read();
  }

  /** Queues a write of the changes behind the earlier ones; each runs once the one before has settled. */
  update(changes: ConfigChanges): Promise<void> {
    const run = this.pendingWrite.then(() => this.write(changes));
    this.pendingWrite = run.catch(() => {});
    return run;
  }

  /** Stops watching the file (the window goes away). */
  dispose(): void {
    this.watch?.unsubscribe();
    this.watch = null;
  }

  getShellProfileOrDefault(name?: string | null): ShellProfile {
    const profiles = getAt(this.config, ['shell', 'profiles']);
    if (!isPlainObject(profiles)) throw new Error('No shell configuration defined!');
    const names = Object.keys(profiles);
    if (names.length === 0) throw new Error('No shell profiles defined!');
    const has = (n: unknown): n is string => typeof n === 'string' && Object.prototype.hasOwnProperty.call(profiles, n);
    const fallback = getAt(this.config, ['shell', 'default']);
    const chosen = has(name) ? name : has(fallback) ? fallback : names[0]!;
    return profileOf(profiles[chosen]);
  }

  /** The default profile, then `shell.order`, then the rest in key order; each name once. */
  getOrderedShellProfiles(limit?: number): OrderedShellProfile[] {
    const profiles = getAt(this.config, ['shell', 'profiles']);
    if (!isPlainObject(profiles)) return [];
    const has = (n: unknown): n is string => typeof n === 'string' && Object.prototype.hasOwnProperty.call(profiles, n);
    const defaultName = getAt(this.config, ['shell', 'default']);
    const order = getAt(this.config, ['shell', 'order']);
    const names: string[] = [];
    for (const n of [defaultName, ...(Array.isArray(order) ? order : []), ...Object.keys(profiles)]) {
      if (has(n) && !names.includes(n)) names.push(n);
    }
    const kept = limit === undefined ? names : names.slice(0, Math.max(0, limit));
    return kept.map((n) => ({ name: n, profile: profileOf(profiles[n]), isDefault: n === defaultName }));
  }

  /** Shortcut profile 1 to 9; nothing for any other number or a shortcut without a profile. */
  getShellProfileByShortcutIndex(index: number): OrderedShellProfile | undefined {
    if (!Number.isInteger(index) || index < 1 || index > 9) return undefined;
    return this.getOrderedShellProfiles(9)[index - 1];
  }

  getPromptSegments(): ConfigTree[] {
    const prompt = getAt(this.config, ['prompt']);
    const profiles = getAt(prompt, ['profile']);
    if (!isPlainObject(profiles)) throw new Error('No prompt configuration defined!');
    const active = getAt(profiles, [String(getAt(prompt, ['active']))]);
    const order = getAt(active, ['order']);
    const segments = getAt(prompt, ['segment']);
    if (!Array.isArray(order)) return [];
    return order.flatMap((name) => {
      const segment = typeof name === 'string' ? getAt(segments, [name]) : undefined;
      return isPlainObject(segment) ? [deepCopy(segment)] : [];
    });
  }

  getPromptSeparator(): string | undefined {
    const prompt = getAt(this.config, ['prompt']);
    const separator = getAt(prompt, ['profile', String(getAt(prompt, ['active'])), 'default_separator']);
    return typeof separator === 'string' ? separator : undefined;
  }

  /**
   * With `unlessUnchanged` (a change the watch reports), a file whose text and overrides are the ones
   * the last read took (the service's own write, a save without a change) is read no further: the
   * configuration it gives is the one already published.
   */
  private async read(unlessUnchanged = false): Promise<void> {
    const options = this.options;
    if (!options) throw new Error('Config was never loaded!');
    const { environment, files } = this.deps;
    const path = environment.configFilePath;
    if (!(await files.exists(environment.configDir))) await files.mkdir(environment.configDir, { recursive: true });
    const folder = await this.deps.paths.dirname(path);
    if (!(await files.exists(folder))) await files.mkdir(folder, { recursive: true });

    const defaultsText = await this.deps.defaults.read();
    const platform = await this.deps.os.platform();
    const schema = this.schema;
    const builtIn = ConfigParser.fromStringToConfig(platform, defaultsText, '', schema).config;

    if (!(await files.exists(path))) {
      this.firstStartTask ??= this.firstStart(options, builtIn, platform).finally(() => {
        this.firstStartTask = null;
      });
      await this.firstStartTask;
    }

    let loaded = await this.loadFile(defaultsText, builtIn, platform);
    const last = this.lastRead;
    if (unlessUnchanged && last && last.text === loaded.text && last.overrides === loaded.overrides) return;
    if (options.completeDefaults)
      loaded = await this.fillIn(options.completeDefaults, loaded, defaultsText, builtIn, platform);

    await options.beforeWatch?.(loaded.config);
    this.followFile(getAt(loaded.config, ['general', 'enable_watch_config']) === true);

    this.lastRead = { text: loaded.text, overrides: loaded.overrides };
    this.current = loaded.config;
    this.configs.next(loaded.config);
    this.deps.log.info('Config loaded...');
    this.diagnosticLists.next(loaded.diagnostics);
  }

  // A watch that runs stays: one set up anew after every read would miss a change made between
  // reading the file and the new watch starting.
  private followFile(on: boolean): void {
    if (!on) {
      this.watch?.unsubscribe();
      this.watch = null;
      return;
    }
    if (this.watch && !this.watch.closed) return;
    this.deps.log.info('Load and watch config...');
    const path = this.deps.environment.configFilePath;
    this.watch = this.deps.files.watchChanges$(path, { delayMs: WATCH_SETTLE_MS }).subscribe({
      next: () => {
        this.read(true).catch((e: unknown) =>
          reportException(e, { source: 'ConfigService', context: { operation: 'reload' } }),
        );
      },
      error: (e: unknown) => reportException(e, { source: 'ConfigService', context: { operation: 'watch' } }),
    });
  }

  private async firstStart(options: ConfigLoadOptions, builtIn: ConfigTree, platform: Platform): Promise<void> {
    const path = this.deps.environment.configFilePath;
    const config = deepCopy(builtIn);
    const kept = (await options.firstStart?.(config)) ?? [];
    const compared = kept.length > 0 ? deepCopy(builtIn) : builtIn;
    for (const key of kept) removeAt(compared, key.split('.'));
    if (await this.deps.files.exists(path)) {
      // The file appeared while the user answered (another window, an editor): the answers go into
      // its lines, and its own shell profiles stay as they are.
      const text = await this.deps.files.readTextFile(path);
      if (readsAsNothing(text)) return;
      const edit = planEdit(text, writable(config, platform), writable(compared, platform), this.schema);
      if (edit.text !== text) await this.deps.files.writeTextFile(path, edit.text);
      return;
    }
    await options.completeDefaults?.(config);
    await this.deps.files.writeTextFile(
      path,
      ConfigOverridesWriter.toDotString(writable(config, platform), writable(compared, platform)),
    );
  }

  /**
   * Lets the hook fill in what the configuration lacks (the shell profiles). What it fills goes into
   * the file as line edits, unless the file holds lines of its own where the filling would go (its
   * profiles, refused by the check) or nothing of it can be read: then the filling serves this read
   * only, and the file keeps every byte.
   */
  private async fillIn(
    complete: NonNullable<ConfigLoadOptions['completeDefaults']>,
    loaded: LoadedFile,
    defaultsText: string,
    builtIn: ConfigTree,
    platform: Platform,
  ): Promise<LoadedFile> {
    // The overrides never reach the file: the edits are planned from the file's own configuration.
    const own = loaded.overrides === null ? loaded : await this.loadFile(defaultsText, builtIn, platform, false);
    const before = keepOwnDefault(deepCopy(own.config), own.ownTree);
    const filled = deepCopy(before);
    if (!(await complete(filled))) return loaded;
    const inMemory = async (): Promise<LoadedFile> => {
      if (own === loaded) return { ...loaded, config: filled };
      const config = keepOwnDefault(deepCopy(loaded.config), loaded.ownTree);
      return (await complete(config)) ? { ...loaded, config } : loaded;
    };
    if (own.unreadable || readsAsNothing(own.text)) return inMemory();
    const edit = planEdit(own.text, writable(filled, platform), writable(before, platform), this.schema);
    if (edit.withheld.length > 0) return inMemory();
    if (edit.text !== own.text) await this.deps.files.writeTextFile(this.deps.environment.configFilePath, edit.text);
    const again = await this.loadFile(defaultsText, builtIn, platform);
    const config = deepCopy(again.config);
    // written lines the check still refuses (more shells than profiles may be) leave the filling in memory
    return (await complete(config)) ? { ...again, config } : again;
  }

  private async loadFile(
    defaultsText: string,
    builtIn: ConfigTree,
    platform: Platform,
    withCliOverrides = true,
  ): Promise<LoadedFile> {
    const schema = this.schema;
    // A file that cannot be read (not text, a folder in its place) must not keep the window from
    // starting: the defaults stand in for it, the user is told, and the file keeps every byte.
    let text = '';
    let unreadable: ConfigDiagnostic | null = null;
    try {
      text = await this.deps.files.readTextFile(this.deps.environment.configFilePath);
    } catch (e: unknown) {
      const why = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
      unreadable = {
        level: 'error',
        message: `The settings file cannot be read (${why}). Zelto starts with the default settings and leaves the file as it is.`,
      };
    }
    const keys = ConfigLineWriter.keys(text);
    if (!sameKeys(keys, this.userKeySets.value)) this.userKeySets.next(keys);
    const overrides = withCliOverrides ? await this.deps.overrides.getSerializedOverrides() : null;
    const hasOverrides = typeof overrides === 'string' && overrides.trim() !== '';
    const userText = withOverrides(text, overrides);
    const plain = ConfigParser.fromStringToConfig(platform, defaultsText, userText, schema, text);
    const theme = themeById(getAt(plain.config, ['color', 'theme']));
    const result = {
      overrides: hasOverrides ? overrides : null,
      text,
      ownTree: ConfigParser.parseConfigString(text, schema),
      unreadable: unreadable !== null,
    };
    const told = (diagnostics: ConfigDiagnostic[]) => (unreadable ? [unreadable, ...diagnostics] : diagnostics);
    if (theme === DEFAULT_THEME) {
      return { ...plain, diagnostics: told(plain.diagnostics), defaults: builtIn, ...result };
    }
    const themed = `${defaultsText.replace(/\s*$/, '')}\n${themeColorLines(theme)}\n`;
    const withTheme = ConfigParser.fromStringToConfig(platform, themed, userText, schema, text);
    const defaults = ConfigParser.fromStringToConfig(platform, themed, '', schema).config;
    return { ...withTheme, diagnostics: told(withTheme.diagnostics), defaults, ...result };
  }

  private async write(changes: ConfigChanges): Promise<void> {
    const schema: z.ZodType = this.schema;
    const lines: [string, string | null][] = [];
    for (const [key, value] of Object.entries(changes)) {
      const node = ConfigParser.getSchemaAtDotPath(schema, key);
      if (!node) throw new Error(`Unknown config key: ${key}`);
      if (value === null || value === undefined) {
        lines.push([key, null]);
        continue;
      }
      const checked = node.safeParse(value);
      if (!checked.success) {
        throw new Error(`Invalid value for ${key}: ${checked.error.issues[0]?.message ?? 'rejected'}`);
      }
      const rendered = ConfigOverridesWriter.renderDotValue(value);
      if (CONTROL_CHARACTER.test(rendered)) {
        throw new Error(`Invalid value for ${key}: no line breaks or control characters`);
      }
      lines.push([key, rendered]);
    }
    const path = this.deps.environment.configFilePath;
    const text = (await this.deps.files.exists(path)) ? await this.deps.files.readTextFile(path) : '';
    await this.deps.files.writeTextFile(path, ConfigLineWriter.set(text, lines));
    await this.read();
  }
}

/**
 * The check drops a `shell` group without profiles, and with it the file's `shell.default`; the
 * filling gets it back, so that a default naming one of the shells it adds stays the default.
 */
function keepOwnDefault(config: ConfigTree, ownTree: ConfigTree): ConfigTree {
  const own = getAt(ownTree, ['shell', 'default']);
  const profiles = getAt(config, ['shell', 'profiles']);
  const hasProfiles = isPlainObject(profiles) && Object.keys(profiles).length > 0;
  if (!hasProfiles && typeof own === 'string' && own !== '' && getAt(config, ['shell', 'default']) === undefined) {
    setAt(config, ['shell', 'default'], own);
  }
  return config;
}

/**
 * A checked tree as it goes into the file: the font family without the fallback list the check
 * appended, so that writing and reading again does not add the list a second time.
 */
function writable(config: ConfigTree, platform: Platform): ConfigTree {
  const family = getAt(config, ['font', 'family']);
  const fallbacks = FONT_FALLBACKS[platform];
  if (typeof family !== 'string' || !family.endsWith(fallbacks)) return config;
  const copy = deepCopy(config);
  const own = family === fallbacks ? 'monospace' : family.slice(0, -fallbacks.length).replace(/,\s*$/, '');
  setAt(copy, ['font', 'family'], own);
  return copy;
}

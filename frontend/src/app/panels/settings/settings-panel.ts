// The settings panel: every key as a row with its description, default and an editor of its kind,
// in sections with a search. Writes go through the configuration service, one line each.
import { NgComponentOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  Type,
  computed,
  effect,
  inject,
  signal,
  untracked,
} from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { ActionRunner } from '../../actions/action-dispatch.js';
import { FeatureHost } from '../../actions/features/feature-host.js';
import { ConfigService } from '../../config/config.service.js';
import { getAt } from '../../config/config-tree.js';
import { Theme, themeById } from '../../config/themes.js';
import { ColorField } from '../../ground/fields.js';
import { Icon } from '../../ground/icon.js';
import { ToggleSwitch } from '../../ground/toggles.js';
import { Tooltip } from '../../ground/tooltip.js';
import { ThemePicker } from '../../workbench/style/theme-picker.js';
import { MarkedText } from './marked-text.js';
import {
  SettingBlock,
  SettingRow,
  THEME_KEY,
  extraBlockPlace,
  parseSettingValue,
  sectionOfKey,
  settingDescriptors,
  settingRows,
  settingsView,
} from './settings-model.js';
import { SettingsRequest } from './settings-request.js';

export const NARROW_PANEL_PX = 520;

interface ExtraBlock {
  configPath: string;
  component: Type<unknown>;
}

const FULL_WIDTH = new Set(['string', 'list', 'limit']);

@Component({
  selector: 'app-settings-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet, ColorField, Icon, MarkedText, ThemePicker, ToggleSwitch, Tooltip],
  template: `
    <div class="top">
      <input type="text" class="search" data-side-menu-autofocus spellcheck="false" autocomplete="off"
        placeholder="Search settings" [value]="query()" (input)="query.set($any($event.target).value)" />
      <button type="button" class="link" (click)="openFile()"><app-icon name="mdiOpenInNew" /> Edit in settings file </button>
    </div>
    <div class="body" [class.narrow]="narrow()">
      @if (narrow()) {
        <select class="section-select" aria-label="Section" [value]="shownSection()" (change)="chooseSection($any($event.target).value)">
          @for (s of sectionList(); track s.title) {
            <option [value]="s.title" [selected]="s.title === shownSection()">{{ s.title }}@if (view().searching) { ({{ s.count }})}</option>
          }
        </select>
      } @else {
        <nav class="sections" aria-label="Sections">
          @for (s of sectionList(); track s.title) {
            <button type="button" class="section" [class.active]="!view().searching && s.title === activeSection()"
              [attr.data-section]="s.title" (click)="chooseSection(s.title)">
              <span class="section-title">{{ s.title }}</span>
              @if (view().searching) { <span class="count">{{ s.count }}</span> }
            </button>
          }
        </nav>
      }
      <div class="rows" #rowsArea>
        @if (!view().searching) {
          <h2 class="section-heading">{{ activeSection() }}</h2>
          @if (activeSection() === colorSection()) {
            <app-theme-picker class="themes" [selected]="theme()" (picked)="pickTheme($event)" />
          }
        }
        @if (view().blocks.length === 0) { <div class="empty">No setting matches.</div> }
        @for (block of view().blocks; track $index; let n = $index) {
          @for (h of block.headings; track h.key) {
            <div [class]="'group level-' + h.level" [attr.data-section-heading]="h.level === 0 ? h.title : null">
              <div class="group-title">{{ h.title }}</div>
              @if (h.description) { <div class="group-description">{{ h.description }}</div> }
            </div>
          }
          <div class="block" [class.grouped]="block.grouped">
            @if (block.header; as header) {
              <div class="block-header">
                <div class="group-title">{{ header.title }}</div>
                @if (header.description) { <div class="group-description">{{ header.description }}</div> }
              </div>
            }
            @for (row of block.rows; track row.key) {
              <div class="row" [class.full]="isFullWidth(row)" [attr.data-key]="row.key">
                <div class="text">
                  <div class="key-line">
                    <code class="key"><app-marked-text [text]="row.key" [terms]="view().terms" /></code>
                    <button type="button" class="reset" [class.shown]="row.modified" [attr.tabindex]="row.modified ? 0 : -1"
                      [attr.aria-hidden]="row.modified ? null : true" aria-label="Reset to default" appTooltip="Reset to default"
                      (click)="reset(row)"><app-icon name="mdiUndoVariant" /></button>
                  </div>
                  <div class="description">
                    @for (part of row.descriptionParts; track $index) {
                      @if (part.code) { <code>{{ part.text }}</code> } @else { <app-marked-text [text]="part.text" [terms]="view().terms" /> }
                    }
                  </div>
                  @if (errors()[row.key]; as error) {
                    <div class="error" role="alert">{{ error }}</div>
                  } @else if (row.default !== undefined) {
                    <div class="default">Default: <code>{{ row.default === '' ? '(empty)' : row.default }}</code></div>
                  }
                </div>
                <div class="editor">
                  @switch (row.control.kind) {
                    @case ('boolean') {
                      <button type="button" class="switch" [attr.aria-label]="row.key" (click)="write(row, row.value === 'true' ? 'false' : 'true')">
                        <app-toggle-switch [checked]="row.value === 'true'" />
                      </button>
                    }
                    @case ('enum') {
                      <select [attr.aria-label]="row.key" (change)="write(row, $any($event.target).value)">
                        @for (v of enumValues(row); track v) { <option [value]="v" [selected]="v === row.value">{{ v }}</option> }
                      </select>
                    }
                    @case ('number') {
                      <input type="number" [attr.aria-label]="row.key" [value]="row.value" [attr.min]="numberMin(row)"
                        [attr.max]="numberMax(row)" [attr.step]="numberStep(row)" [placeholder]="row.default ?? ''"
                        (change)="write(row, $any($event.target).value)" (keydown.enter)="$any($event.target).blur()" />
                    }
                    @case ('string') {
                      @if (isHex(row)) {
                        <app-color-field [value]="row.value" [placeholder]="row.default ?? ''" (valueChange)="write(row, $event)" />
                      } @else {
                        <input type="text" spellcheck="false" [attr.aria-label]="row.key" [value]="row.value" [placeholder]="row.default ?? ''"
                          (change)="write(row, $any($event.target).value)" (keydown.enter)="$any($event.target).blur()" />
                      }
                    }
                    @case ('file-only') {
                      <button type="button" class="link" (click)="openFile()"><app-icon name="mdiOpenInNew" /> Edit in settings file </button>
                    }
                    @default {
                      <input type="text" spellcheck="false" [attr.aria-label]="row.key" [value]="row.value" [placeholder]="row.default ?? ''"
                        (change)="write(row, $any($event.target).value)" (keydown.enter)="$any($event.target).blur()" />
                    }
                  }
                </div>
              </div>
            }
          </div>
          @for (extra of extrasAfter(n); track extra.component) {
            <div class="extra"><ng-container *ngComponentOutlet="extra.component" /></div>
          }
        }
      </div>
    </div>`,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; min-height: 0; }
    .top { display: flex; gap: 8px; align-items: center; padding: 6px 8px; }
    .search { flex: 1; min-width: 0; }
    .link { display: inline-flex; align-items: center; gap: 4px; background: none; border: none; color: var(--highlight-color); cursor: pointer; font: inherit; padding: 2px 4px; white-space: nowrap; }
    .link app-icon { width: 14px; height: 14px; }
    .body { flex: 1; min-height: 0; display: flex; }
    .body.narrow { flex-direction: column; }
    .sections { flex: none; width: 150px; overflow: auto; display: flex; flex-direction: column; padding: 0 4px 8px 8px; }
    .section { display: flex; justify-content: space-between; gap: 6px; text-align: left; background: none; border: none; border-radius: 4px; color: inherit; font: inherit; padding: 4px 6px; cursor: pointer; }
    .section:hover { background: var(--hover-background); }
    .section.active { background: var(--selected-background); }
    .count { opacity: 0.6; }
    .section-select { margin: 0 8px 6px; }
    .rows { flex: 1; min-width: 0; overflow: auto; padding: 0 10px 16px; }
    .section-heading { font-size: 1.1em; margin: 4px 0 8px; }
    .themes { margin-bottom: 12px; }
    .empty { opacity: 0.6; padding: 12px 0; }
    .group { margin: 12px 0 4px; }
    .group.level-0 { font-size: 1.05em; border-bottom: 1px solid var(--unselected-border-color); padding-bottom: 2px; }
    .group-title { font-weight: 700; }
    .group-description { font-size: 0.85em; opacity: 0.7; }
    .block.grouped { border-left: 2px solid var(--unselected-border-color); padding-left: 8px; margin: 4px 0; }
    .block-header { margin: 6px 0 2px; }
    .row { display: flex; flex-wrap: wrap; gap: 6px 12px; align-items: flex-start; padding: 6px 0; border-bottom: 1px solid var(--level-1-background); }
    .row .text { flex: 1 1 240px; min-width: 0; }
    .row.full .editor { flex: 1 1 100%; }
    .row.full .editor input { width: 100%; box-sizing: border-box; }
    .key-line { display: flex; align-items: center; gap: 4px; }
    .key { font-weight: 600; overflow-wrap: anywhere; }
    .reset { visibility: hidden; width: 20px; height: 20px; padding: 2px; background: none; border: none; color: inherit; cursor: pointer; }
    .reset.shown { visibility: visible; }
    .description { font-size: 0.9em; opacity: 0.85; overflow-wrap: anywhere; }
    .default { font-size: 0.85em; opacity: 0.6; overflow-wrap: anywhere; }
    .error { font-size: 0.85em; color: var(--color-error); }
    .switch { background: none; border: none; padding: 2px; cursor: pointer; }
    .extra { margin: 8px 0; }`,
  host: { '[attr.data-active-section]': 'activeSection()' },
})
export class SettingsPanel {
  private readonly config = inject(ConfigService);
  private readonly runner = inject(ActionRunner);
  private readonly requests = inject(SettingsRequest);
  private readonly features = inject(FeatureHost, { optional: true });
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);

  readonly query = signal('');
  readonly errors = signal<Record<string, string>>({});
  readonly narrow = signal(false);
  private readonly tree = toSignal(this.config.config$, { initialValue: null });
  private readonly userKeys = toSignal(this.config.userKeys$, {
    initialValue: new Set<string>() as ReadonlySet<string>,
  });
  private readonly extras = signal<ExtraBlock[]>([]);

  private readonly descriptors = computed(() => {
    this.tree();
    try {
      return settingDescriptors(this.config.schema, this.config.defaultSettings);
    } catch {
      return [];
    }
  });
  readonly theme = computed<Theme>(() => themeById(getAt(this.tree(), ['color', 'theme'])));
  private readonly rows = computed(() =>
    settingRows({
      descriptors: this.descriptors(),
      config: this.tree(),
      userKeys: this.userKeys(),
      theme: this.theme(),
      platform: 'linux',
    }),
  );
  readonly activeSection = signal('');
  readonly colorSection = computed(() => this.descriptors().find((d) => d.key === THEME_KEY)?.section ?? '');
  readonly view = computed(() => settingsView(this.rows(), this.query(), this.activeSection()));
  /** The section list: while searching the matching sections with counts, else every section. */
  readonly sectionList = computed(() => {
    const v = this.view();
    if (v.searching) return v.sections;
    const all = settingsView(this.rows(), '', '').sections;
    return all;
  });
  readonly shownSection = computed(() => this.activeSection());

  constructor() {
    effect(() => {
      const first = this.descriptors()[0]?.section;
      if (first && untracked(this.activeSection) === '') this.activeSection.set(first);
    });
    effect(() => {
      if (this.requests.requested() === null || this.descriptors().length === 0) return;
      const key = untracked(() => this.requests.take());
      const section = key === null ? undefined : sectionOfKey(untracked(this.descriptors), key);
      if (section) {
        this.activeSection.set(section);
        this.query.set('');
      }
    });
    const destroy = inject(DestroyRef);
    if (this.features) {
      const follow = () => this.followExtras();
      follow();
      const sub = this.features.reconciled$.subscribe(follow);
      destroy.onDestroy(() => sub.unsubscribe());
    }
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver(([entry]) => this.narrow.set(entry.contentRect.width < NARROW_PANEL_PX));
      observer.observe(this.host.nativeElement);
      destroy.onDestroy(() => observer.disconnect());
    }
  }

  // The active features' blocks: those of features gone inactive are dropped, new ones added once.
  private followExtras(): void {
    const active = (this.features?.getActiveSettingsBlocks() ?? []) as ExtraBlock[];
    const kept = this.extras().filter((e) =>
      active.some((a) => a.component === e.component && a.configPath === e.configPath),
    );
    const added = active.filter((a) => !kept.some((e) => e.component === a.component && e.configPath === a.configPath));
    if (added.length > 0 || kept.length !== this.extras().length) this.extras.set([...kept, ...added]);
  }

  extrasAfter(n: number): ExtraBlock[] {
    const blocks: SettingBlock[] = this.view().blocks;
    return this.extras().filter((e) => extraBlockPlace(blocks, e.configPath) === n);
  }

  chooseSection(title: string): void {
    if (this.view().searching) {
      const heading = this.host.nativeElement.querySelector(`[data-section-heading="${CSS.escape(title)}"]`);
      heading?.scrollIntoView({ block: 'start' });
      return;
    }
    this.activeSection.set(title);
  }

  openFile(): void {
    this.runner.run('open_config');
  }

  isFullWidth(row: SettingRow): boolean {
    return FULL_WIDTH.has(row.control.kind) && !this.isHex(row);
  }

  isHex(row: SettingRow): boolean {
    return row.control.kind === 'string' && row.control.hexColor;
  }

  enumValues(row: SettingRow): string[] {
    return row.control.kind === 'enum' ? row.control.values : [];
  }

  numberMin(row: SettingRow): number | null {
    return row.control.kind === 'number' ? (row.control.min ?? null) : null;
  }

  numberMax(row: SettingRow): number | null {
    return row.control.kind === 'number' ? (row.control.max ?? null) : null;
  }

  numberStep(row: SettingRow): string {
    return row.control.kind === 'number' && row.control.integer ? '1' : 'any';
  }

  async write(row: SettingRow, text: string): Promise<void> {
    const parsed = parseSettingValue(row.control, text);
    if ('error' in parsed) {
      this.setError(row.key, parsed.error);
      return;
    }
    await this.update(row.key, parsed.value);
  }

  reset(row: SettingRow): Promise<void> {
    return this.update(row.key, undefined);
  }

  pickTheme(theme: Theme): void {
    void this.update(THEME_KEY, theme.id);
  }

  private async update(key: string, value: unknown): Promise<void> {
    try {
      await this.config.update({ [key]: value });
      this.setError(key, null);
    } catch (e) {
      this.setError(key, e instanceof Error ? e.message : String(e));
    }
  }

  private setError(key: string, error: string | null): void {
    const next = { ...this.errors() };
    if (error === null) delete next[key];
    else next[key] = error;
    this.errors.set(next);
  }
}

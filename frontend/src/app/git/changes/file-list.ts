// A list of changed files, flat by path or as folders, with the row buttons of its kind.
import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  afterRenderEffect,
  computed,
  inject,
  input,
  output,
  signal,
} from '@angular/core';
import type { StatusEntry } from '../git-model.js';
import { fileName, folderOf, statusClass, statusIcon, toggleInSet } from '../git-helpers.js';
import { Icon } from '../../ground/icon.js';
import { Tooltip } from '../../ground/tooltip.js';
import { fileTree, rowIndent, type FileListKind, type FileListMode, type TreeRow } from './file-tree.js';

export interface FileMenuRequest {
  event: MouseEvent;
  file: StatusEntry;
}

const pathTip = (f: StatusEntry) => (f.oldPath ? `${f.oldPath} → ${f.path}` : f.path);

@Component({
  selector: 'app-git-file-list',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    @for (row of rows(); track row.kind + ':' + (row.kind === 'dir' ? row.path : row.file.path)) {
      @if (row.kind === 'dir') {
        <div class="row dir" [style.padding-left.rem]="indent(row)" (click)="toggle(row.path)" [attr.data-path]="row.path">
          <app-icon [name]="collapsed().has(row.path) ? 'mdiChevronRight' : 'mdiChevronDown'" />
          <app-icon name="mdiFolderOutline" />
          <span class="name">{{ row.name }}</span>
          @if (kind() === 'unstaged' || kind() === 'staged') {
            <span class="buttons">
              <button type="button" class="icon-button" [attr.aria-label]="kind() === 'unstaged' ? 'Stage folder' : 'Unstage folder'"
                [appTooltip]="kind() === 'unstaged' ? 'Stage folder' : 'Unstage folder'"
                (click)="$event.stopPropagation(); primary.emit([row.path])">
                <app-icon [name]="kind() === 'unstaged' ? 'mdiPlus' : 'mdiMinus'" />
              </button>
            </span>
          }
        </div>
      } @else {
        <div class="row file" [class]="statusClass(row.file.status)" [class.selected]="row.file.path === selectedPath()"
          [style.padding-left.rem]="indent(row)" [attr.data-path]="row.file.path" [appTooltip]="pathTip(row.file)"
          (click)="open.emit(row.file)" (contextmenu)="$event.preventDefault(); menu.emit({ event: $event, file: row.file })">
          <app-icon class="status" [name]="statusIcon(row.file)" />
          <span class="name">{{ row.name }}</span>
          @if (mode() === 'path' && folder(row.file); as dir) {
            <span class="folder">{{ dir }}</span>
          }
          <span class="buttons">
            @switch (kind()) {
              @case ('unstaged') {
                <button type="button" class="icon-button" aria-label="Discard changes" appTooltip="Discard changes"
                  (click)="$event.stopPropagation(); discard.emit(row.file)"><app-icon name="mdiTrashCanOutline" /></button>
                <button type="button" class="icon-button" aria-label="Stage" appTooltip="Stage"
                  (click)="$event.stopPropagation(); primary.emit([row.file.path])"><app-icon name="mdiPlus" /></button>
              }
              @case ('staged') {
                <button type="button" class="icon-button" aria-label="Unstage" appTooltip="Unstage"
                  (click)="$event.stopPropagation(); primary.emit([row.file.path])"><app-icon name="mdiMinus" /></button>
              }
              @case ('conflicted') {
                <button type="button" class="icon-button" aria-label="Mark resolved" appTooltip="Mark resolved"
                  (click)="$event.stopPropagation(); primary.emit([row.file.path])"><app-icon name="mdiCheck" /></button>
              }
            }
          </span>
        </div>
      }
    }`,
  styles: `
    :host { display: block; }
    .row { display: flex; align-items: center; gap: 4px; height: 24px; padding-right: 6px; cursor: pointer; white-space: nowrap; }
    .row:hover { background: var(--hover-background); }
    .row.selected { background: var(--selected-background); }
    .name { overflow: hidden; text-overflow: ellipsis; }
    .folder { opacity: 0.6; overflow: hidden; text-overflow: ellipsis; direction: rtl; text-align: left; flex: 1 1 0; min-width: 0; }
    .buttons { margin-left: auto; display: none; gap: 2px; }
    .row:hover .buttons, .row.selected .buttons { display: flex; }
    .icon-button { border: 0; background: transparent; color: inherit; padding: 2px; cursor: pointer; display: flex; }
    .icon-button:hover { background: var(--hover-background); }
    .status-added .status { color: var(--color-success); }
    .status-removed .status { color: var(--color-error); }
    .status-conflict .status { color: var(--color-warning); }
    .status-edited .status { color: var(--color-info); }`,
})
export class GitFileList {
  readonly files = input.required<readonly StatusEntry[]>();
  readonly kind = input.required<FileListKind>();
  readonly mode = input<FileListMode>('path');
  readonly selectedPath = input<string | null>(null);

  readonly open = output<StatusEntry>();
  readonly primary = output<string[]>();
  readonly discard = output<StatusEntry>();
  readonly menu = output<FileMenuRequest>();

  protected readonly collapsed = signal<ReadonlySet<string>>(new Set());
  protected readonly rows = computed<TreeRow[]>(() =>
    this.mode() === 'tree'
      ? fileTree(this.files(), this.collapsed())
      : this.files().map((file) => ({ kind: 'file' as const, file, name: fileName(file.path), depth: 0 })),
  );
  /** The files in display order, for stepping with the keyboard. */
  readonly stops = computed(() => this.rows().flatMap((r) => (r.kind === 'file' ? [r.file] : [])));

  protected readonly statusIcon = statusIcon;
  protected readonly statusClass = statusClass;
  protected readonly pathTip = pathTip;

  constructor() {
    const host = inject(ElementRef<HTMLElement>).nativeElement as HTMLElement;
    afterRenderEffect(() => {
      const path = this.selectedPath();
      this.rows();
      if (path === null) return;
      const row = Array.from(host.querySelectorAll<HTMLElement>('.row.file')).find((r) => r.dataset['path'] === path);
      row?.scrollIntoView({ block: 'nearest' });
    });
  }

  protected indent(row: TreeRow): number {
    return rowIndent(row, this.mode());
  }

  protected folder(file: StatusEntry): string {
    return folderOf(file.path);
  }

  protected toggle(path: string): void {
    this.collapsed.update((set) => toggleInSet(set, path));
  }
}

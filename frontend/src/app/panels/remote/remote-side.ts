// The side panel "Remote Machines": the paired machines with their connection and shells, this
// machine's shells other machines opened, the pair form and the rename form.
import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, OnInit, computed, inject, input, output, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { toHostError } from '../../ports/host-error.js';
import { ContextMenuService, type ContextMenuItem } from '../../ground/context-menu.js';
import { Icon } from '../../ground/icon.js';
import { Tooltip } from '../../ground/tooltip.js';
import { RemotePairForm } from './remote-pair-form.js';
import type { HostRow } from './remote-panel.service.js';
import { RemoteFeature, RemotePanel } from './remote.providers.js';
import { RemoteShellRow } from './remote-shell-row.js';
import type { TreeNode } from './remote-tree.js';

export const NO_REMOTES = 'No remotes yet. Pair with another machine to open its shells here.';

const WORDS = { connected: 'connected', connecting: 'connecting', disconnected: 'offline' } as const;
const WAYS = {
  direct: { word: 'direct', hint: 'Connected directly, from machine to machine.' },
  relay: {
    word: 'via relay',
    hint: 'Connected through the relay, which passes on what it cannot read. Zelto switches to a direct connection as soon as it finds one.',
  },
} as const;

@Component({
  selector: 'app-remote-host-form',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <label class="label">Name
      <input type="text" class="field" placeholder="office" [value]="name()" (input)="name.set($any($event.target).value)"
        (keydown.enter)="save()" />
    </label>
    @if (error(); as e) { <p class="error">{{ e }}</p> }
    <button type="button" class="button primary" [disabled]="saving() || name().trim() === ''" (click)="save()">Save</button>`,
  styles: `
    :host { display: flex; flex-direction: column; gap: 8px; padding: 8px 12px; }
    .label { display: flex; flex-direction: column; gap: 4px; }
    .error { margin: 0; color: var(--color-error, #e66); }`,
})
export class RemoteHostForm implements OnInit {
  readonly host = input.required<HostRow>();
  readonly closed = output<void>();
  private readonly panel = inject(RemotePanel).service;
  protected readonly name = signal('');
  protected readonly saving = signal(false);
  protected readonly error = signal<string | null>(null);

  ngOnInit(): void {
    this.name.set(this.host().name);
  }

  protected async save(): Promise<void> {
    if (this.saving() || this.name().trim() === '') return;
    this.saving.set(true);
    this.error.set(null);
    try {
      await this.panel.renameHost(this.host().id, this.name());
      this.closed.emit();
    } catch (e) {
      this.error.set(toHostError(e).message);
    } finally {
      this.saving.set(false);
    }
  }
}

@Component({
  selector: 'app-remote-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, Icon, Tooltip, RemotePairForm, RemoteHostForm, RemoteShellRow],
  template: `
    <div class="header">
      @if (form(); as f) {
        <span class="title">{{ f.kind === 'pair' ? 'Pair with a machine' : 'Rename ' + f.host.name }}</span>
        <button type="button" class="button back" (click)="form.set(null)"><app-icon name="mdiArrowLeft" />Back to the machines</button>
      } @else {
        <button type="button" class="button pair" (click)="openPairForm()"><app-icon name="mdiPlus" />Pair with a machine</button>
      }
    </div>
    @if (form(); as f) {
      @if (f.kind === 'pair') { <app-remote-pair-form /> }
      @else { <app-remote-host-form [host]="f.host" (closed)="form.set(null)" /> }
    } @else {
      @if (model().failure; as failure) { <p class="panel-failure">{{ failure }}</p> }
      @if (model().hosts.length === 0) { <p class="empty">{{ noRemotes }}</p> }
      @for (h of model().hosts; track h.row.id) {
        <div class="host" [attr.data-host]="h.row.id" [attr.data-connection]="h.row.connection">
          <div class="host-row">
            <button type="button" class="host-name" (click)="nameClicked(h.row)">
              <app-icon [name]="folded(h.row.id) ? 'mdiChevronRight' : 'mdiChevronDown'" />{{ h.row.name }}</button>
            <span class="dot" [class.on]="h.row.connection === 'connected'" [class.pending]="h.row.connection === 'connecting'"></span>
            <span class="connection" [appTooltip]="h.row.way ? ways[h.row.way].hint : null">{{ words[h.row.connection] }}@if (h.row.way) { · {{ ways[h.row.way].word }} }</span>
            @if (h.row.profiles.length > 0) {
              <button type="button" class="button new-shell" (click)="panel.openShell(h.row.id, null)"
                (contextmenu)="profilesMenu($event, h.row)">New shell on {{ h.row.name }}</button>
            }
            <button type="button" class="more" aria-label="More" appTooltip="More" (click)="moreMenu($event, h.row)"><app-icon name="mdiDotsVertical" /></button>
          </div>
          @if (!folded(h.row.id)) {
            <div class="children">
              @for (n of h.children; track n.key) { <ng-container *ngTemplateOutlet="node; context: { $implicit: n }" /> }
            </div>
          }
        </div>
      }
      @for (o of model().openedBy; track o.machine) {
        <div class="heading opened-by">Opened by {{ o.label }}</div>
        <div class="children">
          @for (n of o.children; track n.key) { <ng-container *ngTemplateOutlet="node; context: { $implicit: n }" /> }
        </div>
      }
    }
    <ng-template #node let-n>
      @switch (n.kind) {
        @case ('status') { <div class="status" [class.failure]="n.failure">{{ n.text }}</div> }
        @case ('shells') {
          <div class="shells">
            <app-remote-shell-row [machine]="n.machine" [shells]="n.shells" [rowName]="n.name" [statuses]="statuses()"
              (show)="showShells(n)" (end)="endShells(n)" />
            @if (n.children.length > 0 && openRows().has(n.key)) {
              <div class="children">
                @for (c of n.children; track c.key) { <ng-container *ngTemplateOutlet="node; context: { $implicit: c }" /> }
              </div>
            }
            @if (n.children.length > 0) {
              <button type="button" class="fold" (click)="toggleRow(n.key)">{{ openRows().has(n.key) ? 'Less' : 'More' }}</button>
            }
          </div>
        }
        @default {
          <div class="group">
            <div class="heading" [class.workspace]="n.kind === 'workspace'"
              [style.color]="n.kind === 'workspace' && n.color ? 'var(--color-' + n.color + ')' : null">{{ n.kind === 'workspace' ? n.name : n.text }}</div>
            <div class="children">
              @for (c of n.children; track c.key) { <ng-container *ngTemplateOutlet="node; context: { $implicit: c }" /> }
            </div>
          </div>
        }
      }
    </ng-template>`,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; overflow: auto; font-size: 13px; }
    .header { display: flex; align-items: center; gap: 8px; padding: 8px 12px; }
    .header .title { flex: 1; font-weight: 600; }
    .button { display: inline-flex; align-items: center; gap: 4px; cursor: pointer; }
    .empty, .panel-failure { margin: 8px 12px; }
    .panel-failure, .status.failure { color: var(--color-error, #e66); }
    .host { padding: 2px 8px; }
    .host-row { display: flex; align-items: center; gap: 6px; }
    .host-name { background: none; border: 0; color: inherit; cursor: pointer; display: flex; align-items: center; gap: 2px; font-weight: 600; }
    .dot { width: 8px; height: 8px; border-radius: 50%; background: var(--color-muted, #777); }
    .dot.on { background: var(--color-success, #4c4); }
    .dot.pending { background: var(--color-warning, #c90); }
    .connection { opacity: 0.75; flex: 1; }
    .more, .fold { background: none; border: 0; color: inherit; cursor: pointer; opacity: 0.7; }
    .children { padding-left: 14px; }
    .heading { opacity: 0.75; font-size: 12px; margin-top: 4px; }
    .heading.opened-by { padding: 0 12px; }
    .status { padding: 2px 4px; white-space: pre-wrap; }`,
})
export class RemoteSide {
  protected readonly panel = inject(RemotePanel).service;
  private readonly feature = inject(RemoteFeature);
  private readonly menus = inject(ContextMenuService);
  protected readonly model = toSignal(this.panel.model$, { initialValue: { hosts: [], openedBy: [], failure: null } });
  protected readonly statuses = toSignal(this.panel.statuses$, { initialValue: new Map() });
  protected readonly form = signal<{ kind: 'pair' } | { kind: 'rename'; host: HostRow } | null>(null);
  protected readonly openRows = signal<ReadonlySet<string>>(new Set());
  private readonly foldedHosts = signal<ReadonlySet<string>>(new Set());
  protected readonly noRemotes = NO_REMOTES;
  protected readonly words = WORDS;
  protected readonly ways = WAYS;
  protected readonly folded = (id: string) =>
    this.foldedHosts().has(id) || this.model().hosts.find((h) => h.row.id === id)?.row.connection === 'disconnected';
  protected readonly anyHost = computed(() => this.model().hosts.length > 0);

  protected async openPairForm(): Promise<void> {
    if (await this.feature.reachable()) this.form.set({ kind: 'pair' });
  }

  protected nameClicked(row: HostRow): void {
    if (row.connection === 'disconnected') {
      this.foldedHosts.update((s) => without(s, row.id));
      void this.panel.connect(row.id);
      return;
    }
    this.foldedHosts.update((s) => (s.has(row.id) ? without(s, row.id) : new Set([...s, row.id])));
  }

  protected toggleRow(key: string): void {
    this.openRows.update((s) => (s.has(key) ? without(s, key) : new Set([...s, key])));
  }

  protected showShells(n: Extract<TreeNode, { kind: 'shells' }>): void {
    if (n.machine === null) void this.panel.showOpenedHere(n.shells[0]!.terminalId);
    else
      void this.panel.show(
        n.machine,
        n.shells.map((s) => s.terminalId),
      );
  }

  protected endShells(n: Extract<TreeNode, { kind: 'shells' }>): void {
    const id = n.shells[0]!.terminalId;
    if (n.machine === null) void this.panel.endOpenedHere(id);
    else void this.panel.end(n.machine, id);
  }

  protected profilesMenu(event: MouseEvent, row: HostRow): void {
    this.menus.openAtPoint(event, {
      items: row.profiles.map((p) => ({ label: p, action: () => void this.panel.openShell(row.id, p) })),
    });
  }

  protected moreMenu(event: MouseEvent, row: HostRow): void {
    const items: ContextMenuItem[] = row.profiles.map((p) => ({
      label: `New ${p} shell`,
      action: () => void this.panel.openShell(row.id, p),
    }));
    if (items.length > 0) items.push({ type: 'separator' });
    if (row.connection === 'connected')
      items.push({ label: 'Disconnect', action: () => void this.panel.disconnect(row.id) });
    else if (row.connection === 'connecting')
      items.push({ label: 'Cancel', action: () => void this.panel.disconnect(row.id) });
    else items.push({ label: 'Connect', action: () => void this.panel.connect(row.id) });
    items.push({ label: 'Rename', action: () => this.form.set({ kind: 'rename', host: row }) });
    items.push({ label: 'Remove', action: () => void this.panel.removeHost(row.id) });
    this.menus.openAtElement(event.currentTarget as Element, { items }, { horizontalAlign: 'right' });
  }
}

function without<T>(set: ReadonlySet<T>, value: T): Set<T> {
  const next = new Set(set);
  next.delete(value);
  return next;
}

import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  afterRenderEffect,
  computed,
  inject,
  input,
  untracked,
  viewChild,
} from '@angular/core';
import { toObservable, toSignal } from '@angular/core/rxjs-interop';
import { combineLatest, distinctUntilChanged, map, of, startWith, switchMap } from 'rxjs';
import { AppBus } from '../ground/app-bus.js';
import { SESSION_REGISTRY } from '../terminals/session-scopes.js';
import { GridListService } from './grid-list.service.js';
import type { LeafData } from './model/pane-tree.js';
import { BusyIndicator } from '../ground/busy-indicator.js';
import { PaneHeader } from './pane-header.js';
import { PaneMount } from './pane-mount.js';
import { readAlongTag } from './read-along-tag.js';
import { DRAG_DROP } from './drag/drag.providers.js';
import type { Box } from './drag/drag-model.js';
import { dropSide, landingOn, type Landing } from './drag/drop-zones.js';
import { TabListService } from './tab-list.service.js';

// One pane: its header (when it has a terminal) and the dock the terminal's view is mounted into,
// once per terminal id (a new id empties the dock first). A maximized pane covers the grid area;
// while another pane is maximized this one stays laid out (its terminal keeps its size) but hidden.
@Component({
  selector: 'app-pane',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [PaneHeader, BusyIndicator],
  host: {
    class: 'pane-frame',
    '[class.maximized]': 'maximized()',
    '[class.covered]': 'covered()',
    '[attr.data-terminal-id]': 'terminalId() ?? null',
    '(mouseenter)': 'visit($event)',
    '(mousemove)': 'aimAt($event)',
    '(mouseleave)': 'leave()',
  },
  template: `
    @if (terminalId(); as id) {
      <app-pane-header [title]="title()" [tag]="tag()" [maximized]="maximized()" [canMaximize]="canMaximize()"
        (toggleMaximize)="grids.togglePaneMaximize(id)" (close)="grids.removePane(id)"
        (takeOver)="takeOver(id)" (stopReading)="stopReading(id)" (mousedown)="pressHeader($event, id)">
        <app-busy-indicator paneBusy [targetId]="id" targetKind="terminal" />
      </app-pane-header>
    }
    <div class="dock" #dock></div>`,
  styles: `
    :host { display: flex; flex-direction: column; min-width: 0; min-height: 0; overflow: hidden; }
    :host(.maximized) { position: absolute; inset: 0; z-index: 5; }
    :host(.covered) { visibility: hidden; pointer-events: none; }
    .dock { position: relative; flex: 1 1 auto; min-width: 0; min-height: 0; display: flex; }`,
})
export class Pane {
  readonly leaf = input.required<Readonly<LeafData>>();
  protected readonly grids = inject(GridListService);
  private readonly mounts = inject(PaneMount);
  private readonly registry = inject(SESSION_REGISTRY);
  private readonly bus = inject(AppBus, { optional: true });
  private readonly dock = viewChild.required<ElementRef<HTMLElement>>('dock');

  readonly terminalId = computed(() => this.leaf().terminalId);
  private readonly maximizedId = toSignal(this.grids.maximizedTerminalId$, { requireSync: true });
  private readonly split = toSignal(this.grids.activeGridIsSplit$, { requireSync: true });
  private readonly pinnedOpen = toSignal(this.grids.pinnedPanelOpen$, { requireSync: true });
  readonly maximized = computed(() => this.terminalId() !== undefined && this.maximizedId() === this.terminalId());
  readonly covered = computed(() => this.maximizedId() !== undefined && !this.maximized());
  readonly canMaximize = computed(() => this.maximized() || this.split() || this.pinnedOpen());

  private readonly terminalId$ = toObservable(this.terminalId);
  private readonly programTitle = toSignal(
    this.terminalId$.pipe(switchMap((id) => (id ? this.grids.programTitle$(id) : of(undefined)))),
    { initialValue: undefined },
  );
  /** The program's title, else the working folder, else nothing. */
  readonly title = computed(() => this.programTitle() || this.leaf().workingDir || '');
  readonly tag = toSignal(
    this.terminalId$.pipe(
      switchMap((id) =>
        id
          ? this.registry.changes$.pipe(
              startWith(undefined),
              map(() => this.registry.get(id)),
            )
          : of(undefined),
      ),
      distinctUntilChanged(),
      switchMap((host) =>
        host
          ? combineLatest([host.runtime$, host.readsAlong$, host.readers$]).pipe(
              map(([r, along, readers]) => readAlongTag(r, along, readers)),
            )
          : of(null),
      ),
    ),
    { initialValue: null },
  );

  private mounted: string | undefined;
  private readonly drag = inject(DRAG_DROP);
  private readonly tabs = inject(TabListService, { optional: true });
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  /** The box and the landing, measured once per visit of the pointer while something is dragged. */
  private visitLanding: { box: Box; landing: Landing | undefined } | undefined;

  constructor() {
    afterRenderEffect(() => {
      const id = this.terminalId();
      const dock = this.dock().nativeElement;
      untracked(() => {
        if (id === this.mounted) return;
        if (this.mounted !== undefined) dock.replaceChildren();
        this.mounted = id;
        if (id !== undefined) this.mounts.mount(id, dock);
      });
    });
  }

  /** A left press on the header (not on its buttons) drags the pane. */
  pressHeader(event: MouseEvent, terminalId: string): void {
    if (event.button !== 0 || (event.target as Element | null)?.closest('button')) return;
    event.preventDefault();
    this.tabs?.focusActiveTerminal();
    this.drag.start(event, { kind: 'pane', terminalId, title: this.title() }, () => this.tabs?.focusActiveTerminal());
  }

  visit(event: MouseEvent): void {
    this.visitLanding = undefined;
    this.aimAt(event);
  }

  aimAt(event: MouseEvent): void {
    const dragged = this.drag.dragged;
    const id = this.terminalId();
    if (!dragged || id === undefined || (dragged.kind !== 'pane' && dragged.kind !== 'tab' && dragged.kind !== 'stack'))
      return;
    if (!this.visitLanding) {
      const r = this.element.getBoundingClientRect();
      this.visitLanding = {
        box: { left: r.left, top: r.top, width: r.width, height: r.height },
        landing: landingOn(dragged, id, (t) => this.grids.findTabIdByTerminalId(t)),
      };
    }
    const { box, landing } = this.visitLanding;
    if (!landing) {
      this.drag.aim(undefined);
      return;
    }
    this.drag.aim({ kind: 'pane', terminalId: id, side: dropSide(box, event.clientX, event.clientY, landing.canSwap) });
  }

  leave(): void {
    this.visitLanding = undefined;
    const target = this.drag.target;
    if (target?.kind === 'pane' && target.terminalId === this.terminalId()) this.drag.aim(undefined);
  }

  takeOver(terminalId: string): void {
    this.bus?.publish({ type: 'ReattachTerminal', payload: terminalId });
  }

  stopReading(terminalId: string): void {
    this.registry.get(terminalId)?.stopReadAlong();
  }
}

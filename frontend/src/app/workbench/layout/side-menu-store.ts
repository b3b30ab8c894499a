// The side menu's lasting state in `side_menu_panel`: read once the database is open, then written
// as one batch half a second after the last change, replacing every row.
import { Subscription } from 'rxjs';
import type { AppBus } from '../../ground/app-bus.js';
import type { Row, Statement } from '../../ports/database.port.js';
import { DB_INITIALIZED } from '../database-start.js';
import { reportException } from '../../ground/error-report.js';
import type { LastingPanelState, SideMenuService } from '../../ground/side-menu.js';

export const SAVE_DELAY_MS = 500;

export const SELECT_PANELS =
  'SELECT label, is_pinned, is_expanded, width_pixels, is_open, position FROM side_menu_panel ORDER BY position';
export const DELETE_PANELS = 'DELETE FROM side_menu_panel';
export const INSERT_PANEL =
  'INSERT INTO side_menu_panel (label, is_pinned, is_expanded, width_pixels, is_open, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6)';

export interface PanelRow extends Row {
  label: string;
  is_pinned: number;
  is_expanded: number;
  width_pixels: number | null;
  is_open: number;
  position: number | null;
}

/** The statements that replace the table's rows with the state. */
export function panelStatements(state: LastingPanelState): Statement[] {
  const labels = new Set([...state.pinned, ...state.expanding, ...state.widths.keys(), ...state.order]);
  const statements: Statement[] = [{ sql: DELETE_PANELS }];
  for (const label of labels) {
    const position = state.order.indexOf(label);
    statements.push({
      sql: INSERT_PANEL,
      params: [
        label,
        state.pinned.includes(label) ? 1 : 0,
        state.expanding.includes(label) ? 1 : 0,
        state.widths.get(label) ?? null,
        state.open.includes(label) ? 1 : 0,
        position < 0 ? null : position,
      ],
    });
  }
  return statements;
}

function stateKey(state: LastingPanelState): string {
  return JSON.stringify([
    [...state.pinned].sort(),
    [...state.expanding].sort(),
    [...state.widths].sort(),
    state.order,
    [...state.open].sort(),
  ]);
}

export interface SidePanelStoreDeps {
  bus: Pick<AppBus, 'on'>;
  db: { select<T extends Row>(sql: string): Promise<T[]>; batch(statements: readonly Statement[]): Promise<unknown> };
  menu: SideMenuService;
}

export class SidePanelStore {
  private readonly subscriptions = new Subscription();
  private saved: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: SidePanelStoreDeps) {
    this.subscriptions.add(
      deps.bus.on(DB_INITIALIZED).subscribe(() => {
        // Without a database (its open failed, and the user was told) the menu keeps its defaults.
        this.restore().catch((e: unknown) =>
          reportException(e, { source: 'SideMenu', context: { operation: 'restore' } }),
        );
      }),
    );
  }

  /** Reads the rows into the side menu; from then on its changes are saved. */
  async restore(): Promise<void> {
    const rows = await this.deps.db.select<PanelRow>(SELECT_PANELS);
    const menu = this.deps.menu;
    const pinned = rows.filter((r) => r.is_pinned === 1).map((r) => r.label);
    menu.restorePinnedLabels(pinned);
    menu.restoreExpandingLabels(
      rows.filter((r) => r.is_expanded === 1 && !pinned.includes(r.label)).map((r) => r.label),
    );
    menu.setPanelWidths(
      new Map(
        rows
          .filter((r) => r.width_pixels !== null && r.width_pixels !== undefined)
          .map((r) => [r.label, Number(r.width_pixels)] as const),
      ),
    );
    menu.restoreOrder(
      rows
        .filter((r) => r.position !== null && r.position !== undefined)
        .sort((a, b) => Number(a.position) - Number(b.position))
        .map((r) => r.label),
    );
    menu.reopen(rows.filter((r) => r.is_open === 1).map((r) => r.label));
    this.saved = stateKey(menu.lastingState());
    this.subscriptions.add(menu.changed$.subscribe(() => this.changed()));
  }

  dispose(): void {
    this.subscriptions.unsubscribe();
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private changed(): void {
    if (stateKey(this.deps.menu.lastingState()) === this.saved) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.save(), SAVE_DELAY_MS);
  }

  private save(): void {
    this.timer = null;
    const state = this.deps.menu.lastingState();
    const key = stateKey(state);
    if (key === this.saved) return;
    this.saved = key;
    this.deps.db
      .batch(panelStatements(state))
      .catch((e: unknown) => reportException(e, { source: 'SideMenu', context: { operation: 'save' } }));
  }
}

// The letter badge views draw for a workspace entry.
import { colorVariable } from './colors.js';
import type { WorkspaceEntry } from './workspace.js';

export type BadgeIcon = 'mdiAlert' | 'mdiViewDashboardEdit' | 'mdiCheck';

export interface WorkspaceBadgeMarker {
  icon: BadgeIcon;
  /** The marker is drawn in the error colour. */
  isError: boolean;
  tooltip?: string;
}

export interface WorkspaceBadge {
  letter: string;
  /** A style variable. */
  color: string;
  marker?: WorkspaceBadgeMarker;
}

export function workspaceBadge(entry: WorkspaceEntry, restoreEnabled: boolean): WorkspaceBadge {
  // the first character, not the first UTF-16 unit, so a letter outside the BMP stays whole
  const letter = [...entry.name][0] ?? '?';
  const badge: WorkspaceBadge = { letter, color: colorVariable(entry.color ?? 'green') };
  if (restoreEnabled && entry.autoSaveFailed) {
    badge.marker = { icon: 'mdiAlert', isError: true, tooltip: `${entry.name} \u00b7 auto-save failed` };
  } else if (!restoreEnabled && entry.isDirty) {
    badge.marker = { icon: 'mdiViewDashboardEdit', isError: false };
  } else if (entry.isActive) {
    badge.marker = { icon: 'mdiCheck', isError: false };
  }
  return badge;
}

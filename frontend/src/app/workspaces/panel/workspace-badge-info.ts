// A workspace entry's badge in the form the letter badge draws.
import type { LetterBadgeInfo } from '../../ground/badges.js';
import { workspaceBadge } from '../model/workspace-badge.js';
import type { WorkspaceEntry } from '../model/workspace.js';

export function badgeInfo(entry: WorkspaceEntry, restoreOn: boolean, withCheck = true): LetterBadgeInfo {
  const badge = workspaceBadge(entry, restoreOn);
  const info: LetterBadgeInfo = { letter: badge.letter, color: entry.color ?? 'green' };
  const marker = badge.marker;
  if (marker && (withCheck || marker.icon !== 'mdiCheck')) {
    info.marker = { icon: marker.icon, color: marker.isError ? 'red' : 'grey' };
    if (marker.tooltip !== undefined) info.marker.tooltip = marker.tooltip;
  }
  return info;
}

// The workbench's icon set: the Material Design Icons path data of just the names the workbench
// uses, imported one by one so the bundle keeps only these. An unknown name draws `mdiAbTesting`.
import {
  mdiAbTesting, mdiAlert, mdiArchiveArrowDownOutline, mdiArchiveArrowUpOutline, mdiArchiveOutline,
  mdiArrowBottomLeft, mdiArrowCollapse, mdiArrowDown, mdiArrowExpand, mdiArrowLeft, mdiArrowTopRight,
  mdiArrowUp, mdiBell, mdiBellBadge, mdiBellCog, mdiBroom, mdiCheck, mdiChevronDown, mdiChevronLeft,
  mdiChevronRight, mdiChevronUp, mdiClose, mdiCloudDownloadOutline, mdiCloudOutline, mdiCloudUploadOutline,
  mdiCog, mdiConnection, mdiConsole, mdiConsoleNetworkOutline, mdiContentCopy, mdiContentSaveOutline,
  mdiCropSquare, mdiDotsHorizontal, mdiDotsSquare, mdiDotsVertical, mdiDownload, mdiFileTree, mdiFilter,
  mdiFolder, mdiPineTreeVariantOutline, mdiFolderOutline, mdiFormatListBulleted, mdiGit, mdiInformation,
  mdiKeyboard, mdiEyeOutline, mdiLaptop, mdiLinkVariant, mdiListBox, mdiLoading, mdiLock, mdiLockOpen,
  mdiLogin, mdiMagnify, mdiMinus, mdiOpenInNew, mdiPaletteSwatch, mdiPencil, mdiPin, mdiPinOff, mdiPlus,
  mdiPowershell, mdiRefresh, mdiRobot, mdiRobotOff, mdiRocketLaunch, mdiSend, mdiSortAlphabeticalAscending,
  mdiSortAlphabeticalDescending, mdiSortClockAscendingOutline, mdiSortClockDescendingOutline,
  mdiSourceBranch, mdiSourceCommit, mdiSourceMerge, mdiSourceRepository, mdiSpeedometer,
  mdiSquareEditOutline, mdiTagOutline, mdiTrashCanOutline, mdiUndoVariant, mdiViewAgenda, mdiViewDashboard,
  mdiViewDashboardEdit, mdiViewSequential, mdiViewSplitVertical,
} from '@mdi/js';

export const ICONS = {
  mdiAbTesting, mdiAlert, mdiArchiveArrowDownOutline, mdiArchiveArrowUpOutline, mdiArchiveOutline,
  mdiArrowBottomLeft, mdiArrowCollapse, mdiArrowDown, mdiArrowExpand, mdiArrowLeft, mdiArrowTopRight,
  mdiArrowUp, mdiBell, mdiBellBadge, mdiBellCog, mdiBroom, mdiCheck, mdiChevronDown, mdiChevronLeft,
  mdiChevronRight, mdiChevronUp, mdiClose, mdiCloudDownloadOutline, mdiCloudOutline, mdiCloudUploadOutline,
  mdiCog, mdiConnection, mdiConsole, mdiConsoleNetworkOutline, mdiContentCopy, mdiContentSaveOutline,
  mdiCropSquare, mdiDotsHorizontal, mdiDotsSquare, mdiDotsVertical, mdiDownload, mdiFileTree, mdiFilter,
  mdiFolder, mdiPineTreeVariantOutline, mdiFolderOutline, mdiFormatListBulleted, mdiGit, mdiInformation,
  mdiKeyboard, mdiEyeOutline, mdiLaptop, mdiLinkVariant, mdiListBox, mdiLoading, mdiLock, mdiLockOpen,
  mdiLogin, mdiMagnify, mdiMinus, mdiOpenInNew, mdiPaletteSwatch, mdiPencil, mdiPin, mdiPinOff, mdiPlus,
  mdiPowershell, mdiRefresh, mdiRobot, mdiRobotOff, mdiRocketLaunch, mdiSend, mdiSortAlphabeticalAscending,
  mdiSortAlphabeticalDescending, mdiSortClockAscendingOutline, mdiSortClockDescendingOutline,
  mdiSourceBranch, mdiSourceCommit, mdiSourceMerge, mdiSourceRepository, mdiSpeedometer,
  mdiSquareEditOutline, mdiTagOutline, mdiTrashCanOutline, mdiUndoVariant, mdiViewAgenda, mdiViewDashboard,
  mdiViewDashboardEdit, mdiViewSequential, mdiViewSplitVertical,
} as const;

export type IconName = keyof typeof ICONS;

export const FALLBACK_ICON: IconName = 'mdiAbTesting';

/** The path of a name; an unknown name gets the fallback's. */
export function iconPath(name: string | null | undefined): string {
  return Object.prototype.hasOwnProperty.call(ICONS, name ?? '') ? ICONS[name as IconName] : ICONS[FALLBACK_ICON];
}

// The face of terminals/: what the other roles use of it.
export { BoundSessionService, type TerminalContext } from './bound-session.js';
export { provideCommandLineEditor } from './command-line.providers.js';
export { CommandRunner, type CommandRunRequest, type CredentialAnswer, type RunAnswers } from './command-runner.js';
export { type CompletedCommand, type HistoryRecorder, NO_HISTORY } from './history-recorder.js';
export { provideOutputHandlers } from './output/output-handlers.providers.js';
export type {
  RevealRequest,
  SearchMatch,
  SearchRequest,
  SearchResult,
  SearchResultLine,
} from './output/scrollback-search.js';
export { TerminalSearchBridge } from './output/search-bridge.js';
export { PairedMachineNames } from './paired-machine-names.js';
export { notPairedText, PairingRequests } from './pairing-requests.js';
export { OTHER_MACHINE, PairCheck, PairingService } from './pairing.service.js';
export {
  type LocalPlacements,
  noRemoteSessions,
  type Placement,
  PlacementResolver,
  type RemoteSessionLookup,
  TerminalActivityFeed,
  TerminalNavigation,
  type TerminalOpener,
} from './panel-terminals.js';
export type { PendingSnapshots } from './pending-snapshots.js';
export { PLACEMENT_PUBLISHER } from './placement-publisher.service.js';
export { ProcessPrompts } from './process-prompt-dialog.js';
export { ProfileOffer } from './profile-offer.js';
export { ProgramStatusStore } from './program-status-store.js';
export { RemoteSessions } from './remote-session-reader.js';
export { RemoteConnections, remoteSessionLookup, RemoteTerminals } from './remote-terminals.js';
export { SESSION_ACTION_TARGETS } from './session-action-targets.js';
export { type PathAdapterLike, SessionFileSystem } from './session-files.js';
export { type SessionFact, SessionHost } from './session-host.js';
export type { CommandRecord, ModelFact } from './session-model.js';
export type { SessionRegistry } from './session-registry.js';
export type { Runtime } from './session-runtime.js';
export {
  HAS_HISTORY_PANEL,
  type OpenHow,
  PENDING_SNAPSHOTS,
  type ScopeEntry,
  SESSION_REGISTRY,
  SessionScopes,
  TERMINAL_HISTORY,
  TERMINAL_ID,
  TERMINAL_OVERLAYS,
  TERMINAL_PANELS,
  TERMINAL_PLACES,
  TERMINAL_SCOPE_PROVIDERS,
  type TerminalHistory,
  type TerminalOverlays,
  type TerminalPlaces,
} from './session-scopes.js';
export {
  type Binding,
  type InsertOutcome,
  machineKey,
  type RunOutcome,
  sameIdentity,
  type SessionEntry,
  type SessionHandle,
  type ShellContext,
} from './side-panel-session.js';
export { readSnapshot, type TerminalSnapshot } from './snapshot.js';
export type { TerminalActions, TerminalPanels } from './terminal-actions.js';
export { type PaneRouterMessage, ROUTED_TERMINAL_ACTIONS, TerminalPaneRouter } from './terminal-pane-router.js';
export { TerminalView } from './terminal-view.js';
export { WaitingPaneView } from './waiting-pane.js';
export { WaitingPanes, type WaitingState } from './waiting-panes.js';

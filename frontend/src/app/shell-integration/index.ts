// The face of shell-integration/: what the other roles use of it.
export { createCommandLineEditor, EditorSession, EditorWidget } from './command-line-editor.js';
export { apply, detect, DetectedShell } from './default-profiles.js';
export {
  type CommandRecord,
  type IntegrationModel,
  isIntegrationBootstrap,
  type MessageOrigin,
  type ModelFact,
} from './integration-model.js';
export { markerIdOf, PromptMarkerHandler, type PromptMarkerRegistry } from './marker-registry.js';
export { MarkerRegistry, OscParserWidget, registerShellMessageHandler } from './osc-handler.js';
export { copiedText, withoutPasteMarks } from './paste-text.js';
export {
  createPathAdapter,
  directorySuffix,
  displayPath,
  escapeForInsertion,
  isParentTraversalOnly,
  PathAdapter,
  relativePath,
  renderPathForInsertion,
  shortenedLabel,
  splitWords,
  suggestionDirectory,
  unescapeFragment,
} from './path-adapters.js';
export { DecoratedWidget, PromptDecorations } from './prompt-decorations.js';
export { promptSegmentsOf } from './prompt-segments.js';
export { runningSessionProfile, spawnProfile } from './running-profile.js';
export { newSessionToken } from './session-token.js';
export {
  contextKey,
  ContextStack,
  HandshakeContext,
  isContextChangingCommand,
  isRemoteContext,
  isWslContext,
  ShellCapabilities,
  ShellContext,
  startContext,
} from './shell-context.js';
export { ShellIntegrationWriter } from './shell-integration-writer.js';
export { shellSetup } from './shell-setup.js';
export { SHELL_INTEGRATION_VERSION, SHELL_SUPPORT, shellIntegrationEntry, ShellSupport } from './shell-support.js';

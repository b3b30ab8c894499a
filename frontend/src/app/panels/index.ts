// The face of panels/: what the other roles use of it.
export { startAgentQuestionAnswerer } from './agents/agents.providers.js';
export {
  codingAgentsLifecycle,
  WindowCodingAgents,
  WindowCodingAgentSharing,
} from './coding-agents/coding-agents.providers.js';
export { CommandPalette } from './palette/command-palette.providers.js';
export { commandPaletteLifecycle } from './palette/command-palette.js';
export { processInfoLifecycle, ProcessInfoService } from './process-info/process-info.service.js';
export { WindowTerminalSearch } from './search/terminal-search.providers.js';
export { terminalSearchLifecycle } from './search/terminal-search.js';
export { startSettingsEntry } from './settings/settings.providers.js';

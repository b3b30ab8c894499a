// The face of history/: what the other roles use of it.
export { startAutocompleteFailures } from './autocomplete/popups.providers.js';
export { providePromptPopups } from './autocomplete/prompt-popups.providers.js';
export { startSpecCommands } from './specs/spec-command.providers.js';
export { terminalHistory } from './terminal-history.js';

/// <reference path="./scripts.d.ts" />
// What the front end knows of each shell it integrates with: the default profile it builds, where
// the shell sorts among the installed ones, the integration files the host installs, and what the
// shell's scripts can do in the line editor.
import type { Platform } from '../config/config-parser.js';
import type { IntegrationFile } from '../ports/hosts.port.js';
import type { ShellType } from '../ports/pty.port.js';
import bashBootstrap from './scripts/bash/bootstrap.bash';
import bashIntegration from './scripts/bash/integration.bash';
import zshBootstrap from './scripts/zsh/bootstrap.zsh';
import zshEnv from './scripts/zsh/.zshenv';
import zshProfile from './scripts/zsh/.zprofile';
import zshIntegration from './scripts/zsh/integration.zsh';
import pwshBootstrap from './scripts/pwsh/bootstrap.ps1';
import pwshLineEditor from './scripts/pwsh/line-editor.ps1';

/** The version of the scripts, sent with every spawn as well. */
export const SHELL_INTEGRATION_VERSION = '1.4.0';

export interface ShellSupport {
  shellType: ShellType;
  profileName: string;
  defaultArgumentsByOs: Readonly<Record<Platform, readonly string[]>>;
  sortWeightByOs: Readonly<Partial<Record<Platform, number>>>;
  integrationFiles: readonly IntegrationFile[];
}

export interface LineEditorSupport {
  /** Whether the input-line tracking sanitises text it inserts into this shell's line. */
  insertSanitizer?: boolean;
  /** The line-editor actions the shell's scripts carry out themselves. */
  nativeActionsViaShellIntegration: readonly string[];
  /** Whether the scripts set the cursor in code points (bash's READLINE_POINT, zsh's CURSOR), not UTF-16 units. */
  cursorInCodePoints?: boolean;
}

export interface ShellIntegrationEntry {
  support: ShellSupport;
  /** The shell context's path adapter for this shell; set by the shell-context code. */
  pathAdapter?: unknown;
  lineEditor: LineEditorSupport;
}

const everyOs = (args: readonly string[]): Record<Platform, readonly string[]> => ({
  windows: args,
  linux: args,
  macos: args,
});

export const BASH_SUPPORT: ShellSupport = {
  shellType: 'Bash',
  profileName: 'bash',
  defaultArgumentsByOs: everyOs([]),
  sortWeightByOs: { windows: 3, linux: 3, macos: 3 },
  integrationFiles: [
    { relativePath: 'bash/bootstrap.bash', content: bashBootstrap },
    { relativePath: 'bash/integration.bash', content: bashIntegration },
  ],
};

export const ZSH_SUPPORT: ShellSupport = {
  shellType: 'ZSH',
  profileName: 'zsh',
  defaultArgumentsByOs: everyOs(['-l', '-i']),
  sortWeightByOs: { windows: 4, linux: 2, macos: 2 },
  integrationFiles: [
    { relativePath: 'zsh/bootstrap.zsh', content: zshBootstrap },
    // zsh reads its rc file by this name from the folder ZDOTDIR points at
    { relativePath: 'zsh/.zshrc', content: zshBootstrap },
    { relativePath: 'zsh/.zshenv', content: zshEnv },
    { relativePath: 'zsh/.zprofile', content: zshProfile },
    { relativePath: 'zsh/integration.zsh', content: zshIntegration },
  ],
};

export const POWERSHELL_SUPPORT: ShellSupport = {
  shellType: 'PowerShell',
  profileName: 'powershell',
  defaultArgumentsByOs: everyOs(['-NoLogo']),
  sortWeightByOs: { windows: 1, linux: 4, macos: 4 },
  integrationFiles: [
    { relativePath: 'pwsh/bootstrap.ps1', content: pwshBootstrap },
    { relativePath: 'pwsh/line-editor.ps1', content: pwshLineEditor },
  ],
};

export const SHELL_SUPPORT: readonly ShellSupport[] = [BASH_SUPPORT, ZSH_SUPPORT, POWERSHELL_SUPPORT];

export const SHELL_INTEGRATION_ENTRIES: readonly ShellIntegrationEntry[] = [
  {
    support: BASH_SUPPORT,
    lineEditor: {
      insertSanitizer: true,
      nativeActionsViaShellIntegration: ['replaceCurrentInput'],
      cursorInCodePoints: true,
    },
  },
  {
    support: ZSH_SUPPORT,
    lineEditor: {
      insertSanitizer: true,
      nativeActionsViaShellIntegration: ['replaceCurrentInput'],
      cursorInCodePoints: true,
    },
  },
  {
    support: POWERSHELL_SUPPORT,
    lineEditor: {
      nativeActionsViaShellIntegration: [
        'clearLine',
        'clearLineToEnd',
        'clearLineToStart',
        'deletePreviousWord',
        'deleteNextWord',
        'deleteSelection',
        'goToNextWord',
        'goToPreviousWord',
        'replaceCurrentInput',
      ],
    },
  },
];

/** The first entry of the shell type; any other type is refused. */
export function shellIntegrationEntry(
  shellType: string,
  entries: readonly ShellIntegrationEntry[] = SHELL_INTEGRATION_ENTRIES,
): ShellIntegrationEntry {
  const entry = entries.find((e) => e.support.shellType === shellType);
  if (!entry) throw new Error(`Unsupported shell type: ${shellType}`);
  return entry;
}

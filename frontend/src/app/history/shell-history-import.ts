// The one-time import of the shell's own history file (.bash_history, .zsh_history, PowerShell's
// ConsoleHost_history.txt) from the home folder into an empty context, for the first terminal of
// the window that qualifies.
import type { ShellType } from '../ports/pty.port.js';
import type { Statement } from '../ports/database.port.js';
import { isRemoteContext } from '../shell-integration/shell-context.js';
import { reportException } from '../ground/error-report.js';
import type { HistorySettings, ShellHistoryImporter } from './command-recorder.js';
import type { HistoryDatabase, SessionCommandLog } from './session-command-log.js';

export const IMPORT_BATCH = 500;

export interface ImportedCommand {
  command: string;
  at: number;
}

export interface ShellHistoryImportDeps {
  database: HistoryDatabase;
  homeDir(): Promise<string>;
  /** Rejects for a missing file. */
  readTextFile(path: string): Promise<string>;
  exists(path: string): Promise<boolean>;
  now?: () => number;
}

/** The history file's parts under the home folder. */
export function historyFileParts(shellType: ShellType, backendOs: string): string[] {
  switch (shellType) {
    case 'Bash':
      return ['.bash_history'];
    case 'ZSH':
      return ['.zsh_history'];
    default:
      return backendOs === 'windows'
        ? ['AppData', 'Roaming', 'Microsoft', 'Windows', 'PowerShell', 'PSReadLine', 'ConsoleHost_history.txt']
        : ['.local', 'share', 'powershell', 'PSReadLine', 'ConsoleHost_history.txt'];
  }
}

const ZSH_EXTENDED = /^:\s*(\d+):\d*;(.*)$/s;

/** The commands of a history file, oldest first, each at its newest time; the newest `max` kept. */
export function parseShellHistory(text: string, now: number, max: number | null): ImportedCommand[] {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  const newest = new Map<string, number>();
  lines.forEach((line, i) => {
    const m = ZSH_EXTENDED.exec(line);
    const command = m ? m[2]!.trim() : line;
    const at = m ? Number(m[1]) * 1000 : now - (lines.length - i);
    if (!command) return;
    const had = newest.get(command);
    if (had === undefined || at >= had) newest.set(command, at);
  });
  const list = [...newest].map(([command, at]) => ({ command, at })).sort((a, b) => a.at - b.at);
  return max === null ? list : list.slice(Math.max(0, list.length - max));
}

function joinPath(home: string, parts: string[], windows: boolean): string {
  const sep = windows ? '\\' : '/';
  return [home.replace(/[\\/]+$/, ''), ...parts].join(sep);
}

export class ShellHistoryImport implements ShellHistoryImporter {
  private started = false;

  constructor(private readonly deps: ShellHistoryImportDeps) {}

  get hasStarted(): boolean {
    return this.started;
  }

  async maybeImport(log: SessionCommandLog, settings: HistorySettings): Promise<void> {
    if (!settings.importShellHistory || this.started || isRemoteContext(log.context)) return;
    this.started = true;
    const shellType = log.context.shellType;
    try {
      if (await log.hasAnyCommands()) return;
      const home = await this.deps.homeDir();
      const file = joinPath(
        home,
        historyFileParts(shellType, log.context.backendOs),
        log.context.backendOs === 'windows',
      );
      if (!(await this.deps.exists(file))) return;
      const text = await this.deps.readTextFile(file);
      const entries = parseShellHistory(text, (this.deps.now ?? Date.now)(), settings.maxEntries);
      if (entries.length === 0) return;
      const homePath = log.adapter.normalize(home);
      const ctx = log.contextId!;
      for (let i = 0; i < entries.length; i += IMPORT_BATCH) {
        const statements: Statement[] = [...log.pathChain(homePath)];
        for (const e of entries.slice(i, i + IMPORT_BATCH)) {
          statements.push(
            {
              sql: 'INSERT OR IGNORE INTO command (command_text, created_at) VALUES (?, ?)',
              params: [e.command, e.at],
            },
            {
              sql: `INSERT INTO command_stat (context_id, cwd_path_id, command_id, exec_count, last_exec_at, select_count)
                    VALUES (?1, (SELECT id FROM path WHERE path = ?2), (SELECT id FROM command WHERE command_text = ?3), 1, ?4, 0)
                    ON CONFLICT (context_id, cwd_path_id, command_id) DO UPDATE SET exec_count = exec_count + 1,
                      last_exec_at = MAX(COALESCE(last_exec_at, 0), excluded.last_exec_at)`,
              params: [ctx, homePath, e.command, e.at],
            },
            {
              sql: `INSERT INTO command_log (context_id, session_id, cwd_path_id, command_id, executed_at, duration_ms, return_code)
                    VALUES (?1, NULL, (SELECT id FROM path WHERE path = ?2), (SELECT id FROM command WHERE command_text = ?3), ?4, NULL, NULL)`,
              params: [ctx, homePath, e.command, e.at],
            },
          );
        }
        await this.deps.database.batch(statements);
      }
    } catch (e) {
      reportException(e, { source: 'CommandRecorder', context: { operation: 'importShellHistory', shellType } });
    }
  }
}

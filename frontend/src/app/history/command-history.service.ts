// The window's command history: one recorder per terminal over the window's database, opened once
// "DBInitialized" came with an open database, and the one shell-history import of the window.
import { Injectable, inject } from '@angular/core';
import { ConfigService } from '../config/config.service.js';
import type { ConfigTree } from '../config/config-tree.js';
import { PathsPort } from '../ports/app.port.js';
import { DatabasePort } from '../ports/database.port.js';
import { FileSystemPort } from '../ports/files.port.js';
import { DatabaseStart } from '../workbench/database-start.js';
import { CommandRecorder } from './command-recorder.js';
import { ShellHistoryImport } from './shell-history-import.js';

@Injectable({ providedIn: 'root' })
export class CommandHistoryService {
  private readonly database = inject(DatabasePort);
  private readonly start = inject(DatabaseStart, { optional: true });
  private readonly config = inject(ConfigService);
  private readonly paths = inject(PathsPort);
  private readonly files = inject(FileSystemPort);
  private readonly importer = new ShellHistoryImport({
    database: this.database,
    homeDir: () => this.paths.homeDir(),
    readTextFile: (p) => this.files.readTextFile(p),
    exists: (p) => this.files.exists(p),
  });
  // The log waits for an open database; a failed open leaves it closed.
  private readonly ready: Promise<unknown> = (this.start?.opened ?? Promise.resolve(null)).then((report) => {
    if (!report) throw new Error('The database is not open');
    return report;
  });

  constructor() {
    this.ready.catch(() => undefined);
  }

  createRecorder(): CommandRecorder {
    return new CommandRecorder({
      database: this.database,
      databaseReady: this.ready,
      config: () => this.currentConfig(),
      importer: this.importer,
    });
  }

  private currentConfig(): ConfigTree | null {
    try {
      return this.config.config;
    } catch {
      return null;
    }
  }
}

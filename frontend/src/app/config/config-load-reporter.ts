// Starts the window's first configuration load with the hooks that fill in defaults, announces every
// loaded configuration on the bus and tells the user about the diagnostics of each read, once.
import { Subscription } from 'rxjs';
import type { AppBus, BusMessage } from '../ground/app-bus.js';
import type { OsPort } from '../ports/app.port.js';
import { reportException } from '../ground/error-report.js';
import { NOTIFICATION, NotificationRecord } from '../ground/notification-record.js';
import type { ConfigDiagnostic, Platform } from './config-parser.js';
import type { ConfigLoadOptions, ConfigService } from './config.service.js';
import { ConfigTree, getAt, isPlainObject, setAt } from './config-tree.js';
import type { NotificationSourceDeclaration, SettingsExtension } from './settings-schema.js';

export const INIT_CONFIG_COMMAND = 'InitConfigCommand';
export const CONFIG_LOADED = 'ConfigLoaded';

declare module '../ground/app-bus.js' {
  interface BusMessages {
    InitConfigCommand: BusMessage<'InitConfigCommand'>;
    ConfigLoaded: BusMessage<'ConfigLoaded', ConfigTree> & { payload: ConfigTree };
  }
}

/** The 31-multiplier hash of a text's UTF-16 code units, kept to a signed 32-bit value. */
export function textHash(text: string): number {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return hash;
}

/** One diagnostic as the notification lists it, with the file line where it is known. */
export function diagnosticLine(d: ConfigDiagnostic): string {
  return d.line === undefined ? `- ${d.message}` : `- ${d.message} (line ${d.line})`;
}

/**
 * The notification for a non-empty diagnostics list. Every diagnostic is listed: the toast and the
 * notification overview scroll, so none is out of reach.
 */
export function diagnosticsNotification(list: readonly ConfigDiagnostic[]): NotificationRecord {
  const errors = list.filter((d) => d.level === 'error').length;
  const warnings = list.length - errors;
  const lines: string[] = [];
  if (errors > 0) lines.push(`Errors: ${errors}`);
  if (warnings > 0) lines.push(`Warnings: ${warnings}`);
  for (const d of list) lines.push(diagnosticLine(d));
  return {
    header: errors > 0 ? 'Config errors' : 'Config warnings',
    body: lines.join('\n'),
    type: errors > 0 ? 'error' : 'warning',
  };
}

/** What the shell integration does for a load; it stands on the configuration, so it is handed in. */
export interface ShellSetup {
  /** The configuration with a profile per installed shell when it has none; otherwise the same object. */
  withDefaultProfiles(config: ConfigTree, platform: Platform): Promise<ConfigTree>;
  /** Writes the integration scripts for the host. */
  ensureIntegration(): Promise<void>;
}

export interface ConfigLoadReporterDeps {
  bus: AppBus;
  config: ConfigService;
  os: Pick<OsPort, 'platform'>;
  shellSetup: ShellSetup;
  /** The warnings about key bindings of a configuration; none until the key bindings take part. */
  keybindingDiagnostics?: (config: ConfigTree) => ConfigDiagnostic[];
  /** The feature registry: the settings and notification sources the features declare. */
  features: {
    getSettingsExtensions(): readonly SettingsExtension[];
    getNotificationSources(): readonly NotificationSourceDeclaration[];
  };
  /** The welcome's questions on the very first start, when the welcome exists. */
  firstStart?: ConfigLoadOptions['firstStart'];
}

export class ConfigLoadReporter {
  private readonly subscriptions = new Subscription();
  private configsSeen = 0;
  private keybindingDiagnostics: ConfigDiagnostic[] = [];
  private lastReportHash: number | null = null;
  private started = false;

  constructor(private readonly deps: ConfigLoadReporterDeps) {
    this.subscriptions.add(deps.bus.on(INIT_CONFIG_COMMAND).subscribe(() => this.start()));
    this.subscriptions.add(deps.config.config$.subscribe((c) => this.loaded(c)));
    this.subscriptions.add(deps.config.diagnostics$.subscribe((d) => this.report(d)));
  }

  /** What the first load is given: the features' settings and notification sources, and the hooks. */
  loadOptions(): ConfigLoadOptions {
    return {
      settingsExtensions: this.deps.features.getSettingsExtensions(),
      notificationSources: this.deps.features.getNotificationSources(),
      completeDefaults: (config) => this.completeDefaults(config),
      beforeWatch: () => this.beforeWatch(),
      firstStart: this.deps.firstStart,
    };
  }

  dispose(): void {
    this.subscriptions.unsubscribe();
  }

  private start(): void {
    if (this.started) return;
    this.started = true;
    this.deps.config
      .load(this.loadOptions())
      .catch((e: unknown) => reportException(e, { source: 'ConfigService', context: { operation: 'load' } }));
  }

  /** Fills the shell profiles from the installed shells when the configuration has none. */
  private async completeDefaults(config: ConfigTree): Promise<boolean> {
    const profiles = getAt(config, ['shell', 'profiles']);
    if (isPlainObject(profiles) && Object.keys(profiles).length > 0) return false;
    const platform = await this.deps.os.platform();
    const filled = await this.deps.shellSetup.withDefaultProfiles(config, platform);
    if (filled === config) return false;
    setAt(config, ['shell'], filled['shell']);
    return true;
  }

  // A host that cannot take the files (or none at all) leaves the shells without integration; the
  // writer has reported it, and the configuration still loads.
  private async beforeWatch(): Promise<void> {
    try {
      await this.deps.shellSetup.ensureIntegration();
    } catch {
      // reported by the writer
    }
  }

  private loaded(config: ConfigTree): void {
    this.configsSeen++;
    this.keybindingDiagnostics = this.deps.keybindingDiagnostics?.(config) ?? [];
    this.deps.bus.publish({ type: CONFIG_LOADED, payload: config });
    if (this.configsSeen > 1) {
      this.deps.bus.publish({ type: NOTIFICATION, payload: { header: 'System', body: 'Config loaded' } });
    }
  }

  private report(diagnostics: readonly ConfigDiagnostic[]): void {
    const list = [...diagnostics, ...this.keybindingDiagnostics];
    if (list.length === 0) {
      this.lastReportHash = null;
      return;
    }
    const hash = textHash(JSON.stringify(list));
    if (hash === this.lastReportHash) return;
    this.lastReportHash = hash;
    this.deps.bus.publish({ type: NOTIFICATION, payload: diagnosticsNotification(list) });
  }
}

// Offers the integration files of every supported shell to this machine's host, which writes them
// into the data folder once per version (and again when one was deleted).
import type { HostsPort, IntegrationFile } from '../ports/hosts.port.js';
import { reportException } from '../ground/error-report.js';
import { SHELL_INTEGRATION_VERSION, ShellSupport } from './shell-support.js';

/** The files of all records; of two files with one path the first wins. */
export function collectIntegrationFiles(records: readonly ShellSupport[]): IntegrationFile[] {
  const byPath = new Map<string, IntegrationFile>();
  for (const record of records) {
    for (const file of record.integrationFiles) {
      if (!byPath.has(file.relativePath)) byPath.set(file.relativePath, file);
    }
  }
  return [...byPath.values()];
}

export class ShellIntegrationWriter {
  constructor(private readonly hosts: Pick<HostsPort, 'installShellIntegration'>) {}

  async ensure(records: readonly ShellSupport[]): Promise<void> {
    try {
      await this.hosts.installShellIntegration(SHELL_INTEGRATION_VERSION, collectIntegrationFiles(records));
    } catch (e) {
      reportException(e, { source: 'ShellIntegrationWriter', context: { operation: 'ensure' } });
      throw e;
    }
  }
}

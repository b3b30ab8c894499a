// The configuration's load hooks of the shell integration: default profiles and the scripts. Apart
// from the default profiles' rules, which load without the scripts' text.
import type { ShellSetup } from '../config/config-load-reporter.js';
import type { ShellListPort } from '../ports/app.port.js';
import { apply, detect } from './default-profiles.js';
import type { ShellIntegrationWriter } from './shell-integration-writer.js';
import { SHELL_SUPPORT } from './shell-support.js';

export function shellSetup(
  shells: Pick<ShellListPort, 'load'>,
  integration: Pick<ShellIntegrationWriter, 'ensure'>,
): ShellSetup {
  return {
    withDefaultProfiles: async (config, platform) =>
      apply(config, await detect(shells, SHELL_SUPPORT, platform), platform),
    ensureIntegration: () => integration.ensure(SHELL_SUPPORT),
  };
}

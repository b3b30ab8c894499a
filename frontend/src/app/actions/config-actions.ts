// The actions about the settings file and the documentation: open the file in the system's
// default program, open the getting-started page, and read the file again.
import type { ActionHandlers } from './action-handlers.js';
import type { OpenerPort } from '../ports/files.port.js';
import { reportException } from '../ground/error-report.js';
import type { ConfigService } from '../config/config.service.js';
import type { EnvironmentService } from '../config/environment.service.js';

/** Where `open_documentation` leads; a deployment constant. */
export const DOCUMENTATION_URL = 'https://zelto.dev/docs/getting-started';

export interface ConfigActionsDeps {
  handlers: Pick<ActionHandlers, 'handle'>;
  opener: Pick<OpenerPort, 'openPath' | 'openUrl'>;
  environment: Pick<EnvironmentService, 'configFilePath'>;
  config: Pick<ConfigService, 'reload'>;
}

export function registerConfigActions(deps: ConfigActionsDeps): void {
  const attempt = (action: string, work: () => Promise<void>) => async () => {
    try {
      await work();
      return true;
    } catch (e) {
      reportException(e, { notify: true, source: 'ConfigActions', context: { operation: action } });
      return false;
    }
  };
  deps.handlers.handle(
    'open_config',
    attempt('open_config', () => deps.opener.openPath(deps.environment.configFilePath)),
  );
  deps.handlers.handle(
    'open_documentation',
    attempt('open_documentation', () => deps.opener.openUrl(DOCUMENTATION_URL)),
  );
  deps.handlers.handle(
    'load_config',
    attempt('load_config', () => deps.config.reload()),
  );
}

// This window's own service, one per page. Creating it is what starts the configuration's first
// load, so it comes among the services created after the first view is set up.
import type { AppBus } from '../actions/app-bus.js';
import { INIT_CONFIG_COMMAND } from '../config/config-load-reporter.js';

export interface WindowServiceDeps {
  bus: AppBus;
}

export class WindowService {
  constructor(deps: WindowServiceDeps) {
    deps.bus.publish({ type: INIT_CONFIG_COMMAND });
  }
}

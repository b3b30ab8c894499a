import { ErrorHandler, isDevMode, provideZonelessChangeDetection } from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { FEATURE_DEFINITIONS } from './app/actions/feature-definitions';
import { FEATURE_LIST, withSettingsBlocks } from './app/start/feature-list';
import { AgentMcpSettings } from './app/panels/agents/agent-mcp-settings';
import { EnvironmentService } from './app/config/environment.service';
import { PathsPort } from './app/ports/app.port';
import { NativeLog } from './app/ports/log';
import { bridgeNative } from './app/ports/native';
import { NATIVE, providePorts } from './app/ports/providers';
import { Root } from './app/start/root';
import { keepEarlyKeys } from './app/ground/early-keys';
import { GlobalErrorHandler } from './app/workbench/global-error-handler';
import { showStartFailure } from './app/workbench/start-failure';
import { provideWindowServices } from './app/start/window-services';

// The paths come first: nothing is drawn before they are known. A failure of either step leaves the
// window with the start failure view. What is typed meanwhile is kept for the first terminal.
async function start(): Promise<void> {
  keepEarlyKeys();
  const native = bridgeNative();
  const log = new NativeLog(native);
  const paths = new PathsPort(native);
  const environment = new EnvironmentService(paths, log, isDevMode());
  await environment.init();
  await bootstrapApplication(Root, {
    providers: [
      provideZonelessChangeDetection(),
      { provide: ErrorHandler, useClass: GlobalErrorHandler },
      ...providePorts(),
      { provide: NATIVE, useValue: native },
      { provide: NativeLog, useValue: log },
      { provide: PathsPort, useValue: paths },
      { provide: EnvironmentService, useValue: environment },
      {
        provide: FEATURE_DEFINITIONS,
        useValue: withSettingsBlocks(FEATURE_LIST, { 'coding-agents': [AgentMcpSettings] }),
      },
      ...provideWindowServices(),
    ],
  });
}

start().catch((e: unknown) => showStartFailure(e));

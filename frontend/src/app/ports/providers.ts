// The ports in the application's dependency container: each built once, on this window's bridge.
import { InjectionToken, Provider, inject } from '@angular/core';
import { Native, bridgeNative } from './native.js';
import { NativeLog } from './log.js';
import { PtyPort } from './pty.port.js';
import { BackgroundPort, WindowCorePort, WindowPort } from './window.port.js';
import {
  CliActionsPort,
  CliOverridesPort,
  DefaultConfigPort,
  KeepAwakePort,
  KeyboardLayoutPort,
  OsPort,
  PathsPort,
  RunnableActionsPort,
  ShellListPort,
  UpdaterPort,
} from './app.port.js';
import { ClipboardPort, FileSystemPort, FolderPickerPort, OpenerPort } from './files.port.js';
import { DatabasePort } from './database.port.js';
import {
  CommandRunnerPort,
  HostsPort,
  PairingPort,
  ProcessTreePort,
  ProgramStatusPort,
  SessionFilesPort,
} from './hosts.port.js';
import { AgentProgramsPort, AgentQuestionsPort, RunQuestionsPort, SignInsPort } from './questions.port.js';
import { NotificationClickPort, NotificationOs } from './notification.port.js';
import { NativeMenuFactory } from './menu.port.js';

export const NATIVE = new InjectionToken<Native>('Native', { providedIn: 'root', factory: () => bridgeNative() });

type PortClass = new (native: Native) => object;

const ON_NATIVE: PortClass[] = [
  NativeLog,
  PtyPort,
  PathsPort,
  WindowCorePort,
  OsPort,
  CliOverridesPort,
  ClipboardPort,
  DefaultConfigPort,
  FolderPickerPort,
  FileSystemPort,
  OpenerPort,
  BackgroundPort,
  CliActionsPort,
  CommandRunnerPort,
  DatabasePort,
  HostsPort,
  KeepAwakePort,
  KeyboardLayoutPort,
  NotificationClickPort,
  PairingPort,
  ProgramStatusPort,
  ProcessTreePort,
  RunQuestionsPort,
  RunnableActionsPort,
  SessionFilesPort,
  ShellListPort,
  SignInsPort,
  UpdaterPort,
  AgentQuestionsPort,
  AgentProgramsPort,
];

// These log through the window's one logger, so the log stream is followed once.
type LoggingPortClass = new (native: Native, log: NativeLog) => object;
const ON_NATIVE_AND_LOG: LoggingPortClass[] = [WindowPort, NotificationOs, NativeMenuFactory];

export function providePorts(): Provider[] {
  return [
    ...ON_NATIVE.map((port) => ({ provide: port, useFactory: () => new port(inject(NATIVE)) })),
    ...ON_NATIVE_AND_LOG.map((port) => ({
      provide: port,
      useFactory: () => new port(inject(NATIVE), inject(NativeLog)),
    })),
  ];
}

// The shell integration's OSC 733 messages in a terminal's output: checked against the session's
// token and turned into the terminal's context, command lifecycle and directory. The sequence is
// always consumed, so it never reaches the screen.
import type { IntegrationModel } from './integration-model.js';
import type { ShellCapabilities } from './shell-context.js';

export type { IntegrationModel };
import { parsePayload } from './payload.js';

export const SHELL_INTEGRATION_OSC = 733;

export type MessageKind = 'untrusted' | 'capabilities' | 'start' | 'prompt' | 'ignored';

/** The line-editor action names a capabilities report may announce. */
export const NATIVE_ACTIONS: ReadonlySet<string> = new Set([
  'clearLine',
  'clearLineToEnd',
  'clearLineToStart',
  'deletePreviousWord',
  'deleteNextWord',
  'goToNextWord',
  'goToPreviousWord',
  'goToStartOfLine',
  'goToEndOfLine',
  'selectTextRight',
  'selectTextLeft',
  'selectWordRight',
  'selectWordLeft',
  'selectTextToEndOfLine',
  'selectTextToStartOfLine',
  'selectAll',
  'deleteSelection',
  'replaceCurrentInput',
]);

/** Where prompt markers are anchored; the prompt decorations fill it. */
export interface MarkerRegistry {
  expectMarker(): void;
}

export function capabilitiesOf(fields: Record<string, string>): ShellCapabilities {
  const version = (fields['shellVersion'] ?? '').trim();
  const degraded = (fields['degraded'] ?? '').trim();
  const actions = (fields['nativeActions'] ?? '')
    .split(',')
    .map((a) => a.trim())
    .filter((a) => NATIVE_ACTIONS.has(a));
  return {
    ...(version ? { shellVersion: version } : {}),
    nativeActions: actions,
    bracketedPaste: fields['bracketedPaste'] === 'true',
    ...(degraded ? { degradedReason: degraded } : {}),
  };
}

/** One message's payload; `replayed` while earlier output is written again (nothing is recorded). */
export function handleShellMessage(model: IntegrationModel, payload: string, replayed = false): MessageKind {
  const { kind, fields } = parsePayload(payload);
  const token = model.sessionToken;
  // Without a known token nothing can prove a message is the integration's own.
  if (!token || fields['token'] !== token) {
    model.recordUntrustedSequence();
    return 'untrusted';
  }
  if (kind === 'capabilities') {
    model.applyHandshake(capabilitiesOf(fields), {
      shell: (fields['shell'] ?? '').trim(),
      os: (fields['os'] ?? '').trim(),
      distro: fields['distro'] ?? '',
    });
    return 'capabilities';
  }
  if (kind === 'start') {
    // The shell runs the line it read: a command typed ahead starts here, one typed at the prompt runs on.
    model.commandStartedByShell(fields['command']);
    return 'start';
  }
  const duration = model.getCommandDuration();
  model.popContextOnCommandEnd();
  model.endCommand();
  model.report({ type: 'promptReported' });
  // a message that names no prompt ends the command but opens no record
  if (fields['id'] === undefined) return 'ignored';
  if (duration !== undefined) fields['duration'] = String(duration);
  model.updateCommand(fields, { replayed });
  const directory = fields['directory'] ?? '';
  if (directory.trim()) model.updateCwd(directory, { replayed });
  return 'prompt';
}

export interface OscParserWidget {
  readonly parser?: {
    registerOscHandler(ident: number, callback: (data: string) => boolean | Promise<boolean>): { dispose(): void };
  };
}

export interface ShellMessageHandlerOptions {
  markers?: MarkerRegistry;
  isReplaying?: () => boolean;
  /** Each handled message's kind (the test hook and the tests). */
  handled?: (kind: MessageKind) => void;
}

/** Registers the OSC 733 handler on the widget's parser. */
export function registerShellMessageHandler(
  widget: OscParserWidget,
  model: IntegrationModel,
  options: ShellMessageHandlerOptions = {},
): { dispose(): void } {
  if (!widget.parser) return { dispose: () => undefined };
  return widget.parser.registerOscHandler(SHELL_INTEGRATION_OSC, (data) => {
    let kind: MessageKind = 'untrusted';
    try {
      kind = handleShellMessage(model, data, options.isReplaying?.() ?? false);
    } finally {
      if (kind === 'prompt' || kind === 'ignored') options.markers?.expectMarker();
      options.handled?.(kind);
    }
    return true;
  });
}

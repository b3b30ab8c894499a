// The profile a window starts or shows a shell with, and whether that shell's integration counts.
import { SESSION_TOKEN_VARIABLE } from '../ports/native.js';
import type { ShellProfile } from '../ports/pty.port.js';

/** The profile that goes to the spawn: the configured one with the session's token in its env. */
export function spawnProfile(configured: ShellProfile, token: string): ShellProfile {
  return { ...configured, env: { ...(configured.env ?? {}), [SESSION_TOKEN_VARIABLE]: token } };
}

export interface RunningSessionProfile {
  profile: ShellProfile;
  /** The token the running shell was started with, when its profile holds one. */
  token: string | null;
  integration: boolean;
}

/**
 * A shell already running on a host, shown in a pane: the pane's configured profile in the pane's
 * folder, but the running shell's type; its integration counts only when the running profile holds
 * a token and integration is on (the running profile's setting, else the configured one's).
 */
export function runningSessionProfile(
  configured: ShellProfile,
  paneWorkingDir: string | null | undefined,
  running: ShellProfile | null | undefined,
): RunningSessionProfile {
  const profile: ShellProfile = { ...configured, shell_type: running?.shell_type ?? configured.shell_type };
  if (paneWorkingDir) profile.working_dir = paneWorkingDir;
  const value = running?.env?.[SESSION_TOKEN_VARIABLE];
  const token = typeof value === 'string' && value.length > 0 ? value : null;
  const enabled = running?.enable_shell_integration ?? configured.enable_shell_integration;
  return { profile, token, integration: token !== null && enabled === true };
}

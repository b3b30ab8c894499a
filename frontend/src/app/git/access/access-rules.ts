// What the sign-in guide and git's questions come down to, without the views: the host of a remote,
// the kind of a prompt, and the ways to set up a login for a situation.
import { AccessStep, CREDENTIAL_MANAGER_DOWNLOADS, forgeById, Forge, tokenPageUrl } from './forges.js';

export interface RemoteHost {
  /** Lower case, with ":port" when the URL names one (titles, https commands). */
  host: string;
  /** The name without the port (SSH commands). */
  name: string;
  /** True for "ssh://", "git://" and the short form. */
  ssh: boolean;
}

const NAME = /^[a-z0-9.][a-z0-9.-]*$/;
const IPV6 = /^\[[0-9a-f:.]+\]$/;
const PORT = /^[0-9]{1,5}$/;

// Only names that are safe to type into a shell pass: a host ends up in "ssh -T git@…" and in helper
// set-up commands that "To terminal" types into the terminal.
function checkedHost(hostPort: string, allowPort: boolean, ssh: boolean): RemoteHost | null {
  const lower = hostPort.toLowerCase();
  let name = lower;
  let port: string | undefined;
  if (lower.startsWith('[')) {
    const end = lower.indexOf(']');
    if (end < 0) return null;
    name = lower.slice(0, end + 1);
    const rest = lower.slice(end + 1);
    if (rest) {
      if (!rest.startsWith(':')) return null;
      port = rest.slice(1);
    }
    if (!IPV6.test(name)) return null;
  } else {
    const colon = lower.indexOf(':');
    if (colon >= 0) {
      name = lower.slice(0, colon);
      port = lower.slice(colon + 1);
    }
    if (!NAME.test(name)) return null;
  }
  if (port !== undefined && (!allowPort || !PORT.test(port))) return null;
  return { host: port !== undefined ? `${name}:${port}` : name, name, ssh };
}

/** The host of a git remote URL, or null when it does not parse or its host is not a plain name. */
export function remoteHost(url: string): RemoteHost | null {
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/(.*)$/s.exec(url);
  if (scheme) {
    const kind = scheme[1].toLowerCase();
    const authority = scheme[2].split(/[/?#]/, 1)[0];
    const at = authority.lastIndexOf('@');
    const hostPort = at >= 0 ? authority.slice(at + 1) : authority;
    if (!hostPort) return null;
    return checkedHost(hostPort, true, kind === 'ssh' || kind === 'git');
  }
  const short = /^(?:[^@]*@)?([^:/\\]{2,}):/s.exec(url);
  if (!short) return null;
  return checkedHost(short[1], false, true);
}

export interface ClassifiedPrompt {
  message: string;
  confirm: boolean;
}

/** A prompt of git or ssh: its text, and whether it asks yes or no. */
export function classifyPrompt(text: string): ClassifiedPrompt {
  const message = text.trim().replace(/\s*:\s*$/, '');
  return { message, confirm: /\(yes\/no(\/\[fingerprint\])?\)\??$/i.test(message) };
}

export type Platform = 'wsl' | 'windows' | 'macos' | 'linux';

export interface AccessSituation {
  host: string;
  origin: string | null;
  provider: string;
  platform: Platform;
  ssh: boolean;
  helpers: string[];
  /** The paired machine the terminal runs on, or null for this machine. */
  machine: string | null;
}

export interface AccessWay {
  title: string;
  detail: string;
  steps: AccessStep[];
}

function withoutPort(host: string): string {
  if (host.startsWith('[')) return host.slice(0, host.indexOf(']') + 1);
  const colon = host.indexOf(':');
  return colon < 0 ? host : host.slice(0, colon);
}

function cliSignInStep(forge: Forge, host: string): AccessStep {
  const cli = forge.cli!;
  return {
    title: 'Sign in',
    detail: cli.signInDetail(host),
    commands: [`${cli.name} auth login` + (host === cli.home ? '' : ` --hostname ${host}`)],
  };
}

function sshWay(forge: Forge, host: string): AccessWay {
  return {
    title: 'SSH key',
    detail: 'Git uses the ssh of your shell. A key that works in the terminal works in Zelto.',
    steps: [
      {
        title: 'Create a key',
        detail: 'Skip this if you have one.',
        commands: ['ssh-keygen -t ed25519 -C "your@email"'],
      },
      forge.sshKeyRegistration(host),
      {
        title: 'Check',
        detail: 'Ssh greets you with your account name.',
        commands: [`ssh -T git@${withoutPort(host)}`],
      },
    ],
  };
}

function tokenWay(forge: Forge, s: AccessSituation): AccessWay {
  const password = forge.takesPassword(s.host);
  const page = tokenPageUrl(forge, s.origin);
  const create: AccessStep = {
    title: password ? 'Create a token, if the server takes no password' : 'Create a token',
    detail: `${forge.token}.`,
    commands: [],
  };
  if (page) create.link = { label: 'Create a token', url: page };
  return {
    title: password ? 'Password or access token' : 'Access token',
    detail: "Nothing to install. Zelto can remember it in your system's keychain.",
    steps: [
      create,
      {
        title: 'Sign in',
        detail: 'Zelto asks as soon as git needs it, for example on a fetch.',
        commands: [],
        signsIn: true,
      },
    ],
  };
}

function cliWay(forge: Forge, s: AccessSituation): AccessWay {
  const cli = forge.cli!;
  const install: AccessStep = {
    title: `Install ${cli.name}`,
    detail: 'Skip this if it is already there.',
    commands: [],
  };
  if (s.platform === 'macos') install.commands.push(`brew install ${cli.name}`);
  else install.link = { label: 'Open install page', url: cli.installLink };
  return {
    title: `${forge.label} CLI (${cli.name})`,
    detail: `Sign in once; ${cli.name} then serves git in the terminal and in Zelto alike.`,
    steps: [
      install,
      cliSignInStep(forge, s.host),
      {
        title: "Make it git's credential helper",
        detail: `Git asks ${cli.name} for ${s.host} from now on.`,
        commands: [cli.setupHelper(s.host)],
      },
    ],
  };
}

function managerStep(platform: Platform): AccessStep {
  switch (platform) {
    case 'macos':
      return {
        title: 'Install Git Credential Manager',
        detail: "Registers itself as git's helper.",
        commands: ['brew install --cask git-credential-manager'],
      };
    case 'windows':
      return {
        title: 'Use the manager Git for Windows ships',
        detail: "Registers it as git's helper if the installer did not.",
        commands: ['git credential-manager configure'],
      };
    case 'wsl':
      return {
        title: 'Use the manager of Git for Windows from WSL',
        detail: 'The Windows manager serves git inside the distro.',
        commands: [
          'git config --global credential.helper "/mnt/c/Program\\ Files/Git/mingw64/bin/git-credential-manager.exe"',
        ],
      };
    case 'linux':
      return {
        title: 'Install Git Credential Manager',
        detail: 'Download the package for your distribution, then register it.',
        commands: ['git credential-manager configure'],
        link: { label: 'Open download page', url: CREDENTIAL_MANAGER_DOWNLOADS },
      };
  }
}

function managerWay(forge: Forge, platform: Platform): AccessWay {
  return {
    title: 'Git Credential Manager',
    detail:
      forge.id === 'other'
        ? "Asks for your username and password or token once, on the next push, and keeps them in your system's keychain."
        : `Signs in to ${forge.label} in the browser on the next push and keeps the token in your system's keychain.`,
    steps: [managerStep(platform)],
  };
}

/** The CLI whose git-credential helper is already configured for the origin, when the forge has that CLI. */
export function detectedCli(forge: Forge, helpers: readonly string[]): string | undefined {
  const cli = forge.cli?.name;
  if (!cli) return undefined;
  const words = `${cli} auth git-credential`;
  return helpers.some((line) => line.includes(words)) ? cli : undefined;
}

/** The ways to set up a login, in the order the guide shows them. */
export function accessWays(s: AccessSituation): AccessWay[] {
  const forge = forgeById(s.provider);
  if (s.ssh) return [sshWay(forge, s.host)];
  const cli = detectedCli(forge, s.helpers);
  if (cli) {
    return [
      {
        title: `Sign in with ${cli}`,
        detail: `${cli} is already git's credential helper for ${s.host}. Sign in once; git and Zelto use it from then on.`,
        steps: [cliSignInStep(forge, s.host)],
      },
    ];
  }
  const ways: AccessWay[] = [];
  if (s.machine === null) ways.push(tokenWay(forge, s));
  if (forge.cli) ways.push(cliWay(forge, s));
  if (forge.manager(s.host)) ways.push(managerWay(forge, s.platform));
  return ways;
}

/** The guide's first line. */
export function accessSummary(s: AccessSituation, rejected: boolean): string {
  if (rejected) return `${s.host} does not accept the login git has stored.`;
  if (s.ssh) return `This remote uses SSH: git signs in to ${s.host} with a key, not with a password.`;
  const cli = detectedCli(forgeById(s.provider), s.helpers);
  if (cli) return `Git signs in to ${s.host} through ${cli}, but ${cli} is not signed in there.`;
  return `To fetch and push, git has to sign in to ${s.host}.`;
}

/** The host of an origin for titles: lower case with its port, else the origin itself. */
export function originHost(origin: string): string {
  return remoteHost(origin)?.host ?? origin;
}

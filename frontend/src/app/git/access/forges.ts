// The hosting services git signs in to, with everything the sign-in guide and the credential dialog say
// about each of them. Public hosts, endpoints and links live in this one table.
import type { Provider } from '../../ports/questions.port.js';
import { oauthClients } from './oauth-clients.js';

export type ForgeId = 'github' | 'gitlab' | 'codeberg' | 'azure' | 'other';

export interface AccessStep {
  title: string;
  detail: string;
  commands: string[];
  link?: { label: string; url: string };
  signsIn?: boolean;
}

export interface ForgeCli {
  name: string;
  home: string;
  signInDetail: (host: string) => string;
  installLink: string;
  setupHelper: (host: string) => string;
}

export interface Forge {
  id: ForgeId;
  label: string;
  owns: (host: string) => boolean;
  cli?: ForgeCli;
  manager: (host: string) => boolean;
  signIn?: { home: string; provider: Provider };
  takesPassword: (host: string) => boolean;
  token: string;
  tokenPath?: string;
  sshKeyRegistration: (host: string) => AccessStep;
}

export const GITHUB_HOST = 'github.com';
export const GITLAB_HOST = 'gitlab.com';
export const CODEBERG_HOST = 'codeberg.org';
const AZURE_HOST = 'dev.azure.com';
const AZURE_SSH_HOST = 'ssh.dev.azure.com';
const AZURE_OLD_DOMAIN = '.visualstudio.com';

export const CREDENTIAL_MANAGER_DOWNLOADS = 'https://github.com/git-ecosystem/git-credential-manager/releases/latest';

const KEY_FILE = '~/.ssh/id_ed25519.pub';
const BROWSER_DETAIL = 'Opens the browser; the token stays with the CLI.';

function pasteKey(place: string): AccessStep {
  return { title: 'Register the key', detail: `Paste the public key ${place}.`, commands: [`cat ${KEY_FILE}`] };
}

function cliKey(cli: string): AccessStep {
  return {
    title: 'Register the key',
    detail: `With ${cli} signed in; or paste the public key in the account settings.`,
    commands: [`${cli} ssh-key add ${KEY_FILE}`],
  };
}

const clients = oauthClients();

export const FORGES: readonly Forge[] = [
  {
    id: 'github',
    label: 'GitHub',
    owns: (host) => host === GITHUB_HOST,
    cli: {
      name: 'gh',
      home: GITHUB_HOST,
      signInDetail: () => BROWSER_DETAIL,
      installLink: 'https://cli.github.com/',
      setupHelper: (host) => 'gh auth setup-git' + (host === GITHUB_HOST ? '' : ` --hostname ${host}`),
    },
    manager: () => true,
    signIn: {
      home: GITHUB_HOST,
      provider: {
        authorizeUrl: 'https://github.com/login/oauth/authorize',
        tokenUrl: 'https://github.com/login/oauth/access_token',
        scopes: ['repo', 'workflow'],
        clientId: clients.githubClientId,
        clientSecret: clients.githubClientSecret,
        username: 'oauth2',
      },
    },
    takesPassword: () => false,
    token: 'GitHub does not accept your account password. Create a personal access token with the repo scope',
    tokenPath: '/settings/tokens/new?description=Zelto&scopes=repo,workflow',
    sshKeyRegistration: () => cliKey('gh'),
  },
  {
    id: 'gitlab',
    label: 'GitLab',
    owns: (host) => host === GITLAB_HOST,
    cli: {
      name: 'glab',
      home: GITLAB_HOST,
      signInDetail: (host) =>
        host === GITLAB_HOST ? BROWSER_DETAIL : 'Choose to sign in with a token when glab asks.',
      installLink: 'https://gitlab.com/gitlab-org/cli#installation',
      setupHelper: (host) => `git config --global credential.https://${host}.helper '!glab auth git-credential'`,
    },
    manager: (host) => host === GITLAB_HOST,
    signIn: {
      home: GITLAB_HOST,
      provider: {
        authorizeUrl: 'https://gitlab.com/oauth/authorize',
        tokenUrl: 'https://gitlab.com/oauth/token',
        scopes: ['read_repository', 'write_repository'],
        clientId: clients.gitlabClientId,
        username: 'oauth2',
      },
    },
    takesPassword: (host) => host !== GITLAB_HOST,
    token: 'Create a personal access token with the write_repository scope',
    tokenPath: '/-/user_settings/personal_access_tokens?name=Zelto&scopes=write_repository',
    sshKeyRegistration: () => cliKey('glab'),
  },
  {
    id: 'codeberg',
    label: 'Codeberg',
    owns: (host) => host === CODEBERG_HOST,
    manager: () => true,
    signIn: {
      home: CODEBERG_HOST,
      provider: {
        authorizeUrl: 'https://codeberg.org/login/oauth/authorize',
        tokenUrl: 'https://codeberg.org/login/oauth/access_token',
        scopes: ['write:repository'],
        clientId: clients.codebergClientId,
        username: 'oauth2',
      },
    },
    takesPassword: (host) => host !== CODEBERG_HOST,
    token: 'Create an access token under Settings → Applications, with write access to repositories',
    tokenPath: '/user/settings/applications',
    sshKeyRegistration: () => pasteKey('under Settings → SSH / GPG Keys'),
  },
  {
    id: 'azure',
    label: 'Azure DevOps',
    owns: (host) => host === AZURE_HOST || host === AZURE_SSH_HOST || host.endsWith(AZURE_OLD_DOMAIN),
    manager: () => true,
    takesPassword: () => false,
    token: 'Create a personal access token with Code read and write',
    sshKeyRegistration: () => pasteKey("in the user settings' SSH public keys"),
  },
  {
    id: 'other',
    label: 'Other',
    owns: () => false,
    manager: () => true,
    takesPassword: () => true,
    token: 'Usually in your account settings there',
    sshKeyRegistration: (host) => pasteKey(`where ${host} keeps them`),
  },
];

const OTHER = FORGES[FORGES.length - 1];

export function isForgeId(id: unknown): id is ForgeId {
  return typeof id === 'string' && FORGES.some((f) => f.id === id);
}

export function forgeById(id: string | null | undefined): Forge {
  return FORGES.find((f) => f.id === id) ?? OTHER;
}

export function forgeOwningHost(host: string): Forge | undefined {
  return FORGES.find((f) => f.owns(host));
}

/** The owner of the host, else the provider chosen for it, else a guess from the host's name parts. */
export function forgeForHost(host: string, chosen: Readonly<Record<string, string>> = {}): Forge {
  const owner = forgeOwningHost(host);
  if (owner) return owner;
  const choice = Object.prototype.hasOwnProperty.call(chosen, host) ? chosen[host] : undefined;
  if (isForgeId(choice)) return forgeById(choice);
  const parts = host.split(/[.-]/);
  if (parts.includes('gitlab')) return forgeById('gitlab');
  if (parts.includes('github')) return forgeById('github');
  return OTHER;
}

/** The OAuth provider when the origin is the forge's own https sign-in origin. */
export function signInProviderFor(forge: Forge, host: string, origin: string | null): Provider | undefined {
  if (!forge.signIn || !origin || !origin.startsWith('https://') || forge.signIn.home !== host) return undefined;
  return forge.signIn.provider;
}

export function tokenPageUrl(forge: Forge, origin: string | null): string | undefined {
  return origin && forge.tokenPath ? origin + forge.tokenPath : undefined;
}

export interface SignInHost {
  label: string;
  origin: string;
  provider: Provider;
}

export function signInHosts(): SignInHost[] {
  return FORGES.flatMap((f) =>
    f.signIn ? [{ label: f.label, origin: `https://${f.signIn.home}`, provider: f.signIn.provider }] : [],
  );
}

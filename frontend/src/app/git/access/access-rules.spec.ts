import { describe, expect, it } from 'vitest';
import { accessSummary, accessWays, AccessSituation, classifyPrompt, remoteHost } from './access-rules';
import { forgeById, forgeForHost, FORGES, signInHosts, signInProviderFor, tokenPageUrl } from './forges';

const situation = (over: Partial<AccessSituation>): AccessSituation => ({
  host: 'github.com',
  origin: 'https://github.com',
  provider: 'github',
  platform: 'linux',
  ssh: false,
  helpers: [],
  machine: null,
  ...over,
});

describe('forge lookups', () => {
  it.each([
    // host, choices, forge
    ['github.com', {}, 'github'],
    ['gitlab.com', { 'gitlab.com': 'other' }, 'gitlab'], // the owner wins over a choice
    ['ssh.dev.azure.com', {}, 'azure'],
    ['acme.visualstudio.com', {}, 'azure'],
    ['code.gitlab.acme.org', {}, 'gitlab'],
    ['my-gitlab.example', {}, 'gitlab'],
    ['mygitlab.example', {}, 'other'],
    ['gitlab.acme.org', { 'gitlab.acme.org': 'codeberg' }, 'codeberg'],
    ['gitlab.acme.org', { 'gitlab.acme.org': 'nonsense' }, 'gitlab'],
    ['github-mirror.corp', {}, 'github'],
    ['git.corp', { 'git.corp': 'azure' }, 'azure'],
    ['toString', {}, 'other'],
  ])('%s with %o is %s', (host, chosen, id) => {
    expect(forgeForHost(host, chosen as Record<string, string>).id).toBe(id);
  });

  it('offers the browser sign-in only on the forge home over https', () => {
    const gitlab = forgeById('gitlab');
    expect(signInProviderFor(gitlab, 'gitlab.com', 'https://gitlab.com')?.scopes).toEqual([
      'read_repository',
      'write_repository',
    ]);
    expect(signInProviderFor(gitlab, 'gitlab.acme.org', 'https://gitlab.acme.org')).toBeUndefined();
    expect(signInProviderFor(gitlab, 'gitlab.com', 'http://gitlab.com')).toBeUndefined();
    expect(signInProviderFor(forgeById('azure'), 'dev.azure.com', 'https://dev.azure.com')).toBeUndefined();
    expect(forgeById('nope').id).toBe('other');
    expect(tokenPageUrl(forgeById('codeberg'), 'https://codeberg.org')).toBe(
      'https://codeberg.org/user/settings/applications',
    );
    expect(tokenPageUrl(forgeById('codeberg'), null)).toBeUndefined();
    expect(tokenPageUrl(forgeById('azure'), 'https://dev.azure.com')).toBeUndefined();
  });

  it('keeps the table order and gives the OAuth rows their origins, scopes and user name', () => {
    expect(FORGES.map((f) => f.id)).toEqual(['github', 'gitlab', 'codeberg', 'azure', 'other']);
    expect(signInHosts().map((h) => [h.label, h.origin, h.provider.scopes, h.provider.username])).toEqual([
      ['GitHub', 'https://github.com', ['repo', 'workflow'], 'oauth2'],
      ['GitLab', 'https://gitlab.com', ['read_repository', 'write_repository'], 'oauth2'],
      ['Codeberg', 'https://codeberg.org', ['write:repository'], 'oauth2'],
    ]);
    const [github, gitlab, codeberg] = signInHosts().map((h) => h.provider);
    expect('clientSecret' in github).toBe(true);
    expect('clientSecret' in gitlab || 'clientSecret' in codeberg).toBe(false);
    for (const p of [github, gitlab, codeberg]) {
      expect(p.authorizeUrl.startsWith('https://') && p.tokenUrl.startsWith('https://')).toBe(true);
    }
  });
});

describe('remote hosts', () => {
  it.each([
    ['https://GitHub.com/o/r.git', { host: 'github.com', name: 'github.com', ssh: false }],
    ['https://user:pw@git.corp:8443/r', { host: 'git.corp:8443', name: 'git.corp', ssh: false }],
    ['ssh://git@forge.test:2222/me/r.git', { host: 'forge.test:2222', name: 'forge.test', ssh: true }],
    ['git://forge.test/r', { host: 'forge.test', name: 'forge.test', ssh: true }],
    ['git@forge.test:me/r.git', { host: 'forge.test', name: 'forge.test', ssh: true }],
    ['forge.test:me/r.git', { host: 'forge.test', name: 'forge.test', ssh: true }],
    ['http://[::1]:8080/r', { host: '[::1]:8080', name: '[::1]', ssh: false }],
    ['http://127.0.0.1:41000/r.git', { host: '127.0.0.1:41000', name: '127.0.0.1', ssh: false }],
  ])('%s', (url, expected) => {
    expect(remoteHost(url)).toEqual(expected);
  });

  it.each([
    'git@$(touch pwned):r',
    'git@`id`:r',
    'git@a;b:r',
    'git@a|b:r',
    'git@a&b:r',
    "git@a'b:r",
    'git@a"b:r',
    'git@a b:r',
    'git@-oProxyCommand=x:r',
    'git@h\u00e9st:r',
    'git@h\tx:r',
    'https://h$(x)/r',
    'https://host:80x/r',
    'https://[::1;x]/r',
    'https:///r',
    'C:\\repos\\r',
    '/srv/repos/r.git',
    'x:r',
    '',
  ])('refuses %j', (url) => {
    expect(remoteHost(url)).toBeNull();
  });
});

describe('prompt classifier', () => {
  it.each([
    ['Password for https://x: ', 'Password for https://x', false],
    [
      'Are you sure you want to continue connecting (yes/no/[fingerprint])? ',
      'Are you sure you want to continue connecting (yes/no/[fingerprint])?',
      true,
    ],
    ['Continue (YES/NO)', 'Continue (YES/NO)', true],
    ['Continue (yes/no) :', 'Continue (yes/no)', true],
    ['Enter passphrase for key (yes/no) now:', 'Enter passphrase for key (yes/no) now', false],
  ])('%j', (text, message, confirm) => {
    expect(classifyPrompt(text)).toEqual({ message, confirm });
  });
});

describe('access ways', () => {
  const titles = (s: AccessSituation) => accessWays(s).map((w) => w.title);

  it.each([
    ['an ssh:// remote with an origin', situation({ ssh: true }), ['SSH key']],
    ['a detected gh helper', situation({ helpers: ['', '!/usr/bin/gh auth git-credential'] }), ['Sign in with gh']],
    [
      'a glab helper on GitHub is not detected',
      situation({ helpers: ['glab auth git-credential'] }),
      ['Access token', 'GitHub CLI (gh)', 'Git Credential Manager'],
    ],
    [
      'another machine drops the token way',
      situation({ machine: 'box' }),
      ['GitHub CLI (gh)', 'Git Credential Manager'],
    ],
    [
      'a self-hosted GitLab',
      situation({ host: 'gitlab.acme.org', origin: 'https://gitlab.acme.org', provider: 'gitlab' }),
      ['Password or access token', 'GitLab CLI (glab)'],
    ],
    [
      'GitLab public host',
      situation({ host: 'gitlab.com', origin: 'https://gitlab.com', provider: 'gitlab' }),
      ['Access token', 'GitLab CLI (glab)', 'Git Credential Manager'],
    ],
    [
      'other',
      situation({ host: 'git.corp', origin: null, provider: 'other' }),
      ['Password or access token', 'Git Credential Manager'],
    ],
  ])('%s', (_name, s, expected) => {
    expect(titles(s)).toEqual(expected);
  });

  it('uses the host without its port for ssh and with it for the helper commands', () => {
    const [ssh] = accessWays(situation({ host: 'forge.test:2222', provider: 'other', ssh: true }));
    expect(ssh.steps.map((s) => s.commands)).toEqual([
      ['ssh-keygen -t ed25519 -C "your@email"'],
      ['cat ~/.ssh/id_ed25519.pub'],
      ['ssh -T git@forge.test'],
    ]);
    expect(ssh.steps[1].detail).toBe('Paste the public key where forge.test:2222 keeps them.');
    const [, glab] = accessWays(situation({ host: 'gitlab.acme.org:8443', origin: null, provider: 'gitlab' }));
    expect(glab.steps.map((s) => s.commands)).toEqual([
      [],
      ['glab auth login --hostname gitlab.acme.org:8443'],
      ["git config --global credential.https://gitlab.acme.org:8443.helper '!glab auth git-credential'"],
    ]);
    expect(glab.steps[1].detail).toBe('Choose to sign in with a token when glab asks.');
    expect(glab.steps[0].link?.label).toBe('Open install page');
    const [, gh] = accessWays(situation({ host: 'github.corp', origin: null, provider: 'github', platform: 'macos' }));
    expect(gh.steps.map((s) => s.commands)).toEqual([
      ['brew install gh'],
      ['gh auth login --hostname github.corp'],
      ['gh auth setup-git --hostname github.corp'],
    ]);
  });

  it('puts the token page link and the sign-in step into the token way', () => {
    const [token] = accessWays(situation({}));
    expect(token.steps[0]).toEqual({
      title: 'Create a token',
      detail: 'GitHub does not accept your account password. Create a personal access token with the repo scope.',
      commands: [],
      link: {
        label: 'Create a token',
        url: 'https://github.com/settings/tokens/new?description=Zelto&scopes=repo,workflow',
      },
    });
    expect(token.steps[1].signsIn).toBe(true);
    const [selfHosted] = accessWays(situation({ host: 'git.corp', origin: 'https://git.corp', provider: 'other' }));
    expect(selfHosted.steps[0].title).toBe('Create a token, if the server takes no password');
    expect(selfHosted.steps[0].link).toBeUndefined();
  });

  it.each([
    ['linux', 'Install Git Credential Manager', 'git credential-manager configure', 'Open download page'],
    ['macos', 'Install Git Credential Manager', 'brew install --cask git-credential-manager', undefined],
    ['windows', 'Use the manager Git for Windows ships', 'git credential-manager configure', undefined],
    [
      'wsl',
      'Use the manager of Git for Windows from WSL',
      'git config --global credential.helper "/mnt/c/Program\\ Files/Git/mingw64/bin/git-credential-manager.exe"',
      undefined,
    ],
  ] as const)('the Credential Manager step on %s', (platform, title, command, link) => {
    const manager = accessWays(situation({ platform, provider: 'azure', host: 'dev.azure.com' })).at(-1)!;
    expect(manager.detail).toBe(
      "Signs in to Azure DevOps in the browser on the next push and keeps the token in your system's keychain.",
    );
    expect([manager.steps[0].title, manager.steps[0].commands, manager.steps[0].link?.label]).toEqual([
      title,
      [command],
      link,
    ]);
  });

  it.each([
    [situation({}), true, 'github.com does not accept the login git has stored.'],
    [
      situation({ ssh: true, host: 'forge.test' }),
      false,
      'This remote uses SSH: git signs in to forge.test with a key, not with a password.',
    ],
    [
      situation({ helpers: ['gh auth git-credential'] }),
      false,
      'Git signs in to github.com through gh, but gh is not signed in there.',
    ],
    [situation({}), false, 'To fetch and push, git has to sign in to github.com.'],
  ])('summary %#', (s, rejected, text) => {
    expect(accessSummary(s, rejected)).toBe(text);
  });
});

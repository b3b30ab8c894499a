import { describe, expect, it } from 'vitest';
import type { ShellProfile } from '../ports/pty.port';
import {
  BashPathAdapter,
  PowerShellPathAdapter,
  ZshPathAdapter,
  createPathAdapter,
  directorySuffix,
  displayPath,
  escapeForInsertion,
  isParentTraversalOnly,
  relativePath,
  renderPathForInsertion,
  shortenedLabel,
  splitWords,
  suggestionDirectory,
  unescapeFragment,
} from './path-adapters';
import {
  ContextStack,
  ShellContext,
  contextFromHandshake,
  contextKey,
  isContextChangingCommand,
  startContext,
} from './shell-context';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
const winBash: ShellContext = { shellType: 'Bash', backendOs: 'windows' };
const wsl: ShellContext = { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Ubuntu' };
const winPwsh: ShellContext = { shellType: 'PowerShell', backendOs: 'windows' };
const profile = (p: Partial<ShellProfile>): ShellProfile => ({ shell_type: 'Bash', path: '/bin/bash', ...p });

describe('start context', () => {
  it.each<[string, ShellProfile, string, string | null, ShellContext]>([
    ['local bash', profile({}), 'linux', null, bash],
    ['a paired machine', profile({}), 'macos', 'm-1', { shellType: 'Bash', backendOs: 'macos', host: 'm-1' }],
    [
      'WSL launcher with -d',
      profile({ path: 'C:\\Windows\\System32\\wsl.exe', args: ['-d', ' Debian '] }),
      'windows',
      null,
      { ...winBash, wslDistroName: 'Debian' },
    ],
    [
      'environment first',
      profile({ path: 'wsl.exe', args: ['-d', 'Debian'], env: { WSL_DISTRO_NAME: ' ', ZELTO_WSL_DISTRO: 'Arch' } }),
      'windows',
      null,
      { ...winBash, wslDistroName: 'Arch' },
    ],
    ['--distribution=', profile({ path: '/usr/bin/wsl', args: ['--distribution=Ubuntu'] }), 'windows', null, wsl],
    ['not the launcher', profile({ path: 'C:\\Git\\bin\\bash.exe', args: ['-d', 'X'] }), 'windows', null, winBash],
    [
      'PowerShell never WSL',
      profile({ shell_type: 'PowerShell', path: 'wsl.exe', args: ['-d', 'X'] }),
      'windows',
      null,
      winPwsh,
    ],
    ['Linux never WSL', profile({ path: 'wsl.exe', args: ['-d', 'X'] }), 'linux', null, bash],
  ])('%s', (_n, p, os, host, expected) => {
    expect(startContext(p.shell_type, p, os, host)).toEqual(expected);
  });

  it('the key leaves out the distribution outside WSL and names the host', () => {
    expect(contextKey({ shellType: 'Bash', backendOs: 'linux', wslDistroName: 'X' })).toEqual([
      'linux',
      'Bash',
      '',
      '',
    ]);
    expect(contextKey({ ...wsl, host: 'h' })).toEqual(['windows', 'Bash', 'Ubuntu', 'h']);
  });
});

describe('context from a capabilities message', () => {
  it.each<[string, { shell: string; os: string; distro: string }, ShellContext | undefined, ShellContext | undefined]>([
    ['zsh on macos', { shell: 'zsh', os: 'macos', distro: '' }, bash, { shellType: 'ZSH', backendOs: 'macos' }],
    ['a distro on windows', { shell: 'bash', os: 'linux', distro: 'Ubuntu' }, winBash, wsl],
    ['a distro off windows is ignored', { shell: 'bash', os: 'linux', distro: 'Ubuntu' }, bash, bash],
    [
      'unknown os keeps the current one and the host',
      { shell: 'pwsh', os: 'beos', distro: '' },
      { ...winBash, host: 'h' },
      { shellType: 'PowerShell', backendOs: 'windows', host: 'h' },
    ],
    ['an unknown shell', { shell: 'fish', os: 'linux', distro: '' }, bash, undefined],
  ])('%s', (_n, h, current, expected) => {
    expect(contextFromHandshake(h, current)).toEqual(expected);
  });
});

describe('the context stack', () => {
  const caps = { nativeActions: [], bracketedPaste: true };

  it('sudo pushes an unknown context that the next prompt pops; revisions count on', () => {
    const s = new ContextStack(bash);
    expect([s.revision, s.isContextKnown, s.isInBaseContext]).toEqual([0, true, true]);
    expect(isContextChangingCommand('/usr/bin/SUDO ls')).toBe(true);
    s.enterUnknownContext();
    expect([s.depth, s.revision, s.isContextKnown, s.isInBaseContext]).toEqual([2, 1, false, false]);
    expect(s.shellContext).toEqual(bash);
    expect(s.pathAdapter).toBeInstanceOf(BashPathAdapter);
    expect(s.popContextOnCommandEnd()).toBe(true);
    expect(s.popContextOnCommandEnd()).toBe(false);
    s.applyHandshake(caps, { shell: 'zsh', os: 'linux', distro: '' }, false);
    expect([s.depth, s.revision, s.shellContext?.shellType]).toEqual([1, 3, 'ZSH']);
  });

  it('a shell reporting from inside a running command is pushed, else it replaces the top', () => {
    const s = new ContextStack(bash);
    s.applyHandshake(caps, { shell: 'zsh', os: 'macos', distro: '' }, true);
    expect(s.depth).toBe(2);
    expect(s.capabilities).toBe(caps);
    s.popContextOnCommandEnd();
    expect(s.shellContext).toEqual(bash);
    s.enterUnknownContext();
    s.applyHandshake(caps, { shell: 'bash', os: 'linux', distro: '' }, true);
    expect([s.depth, s.isContextKnown]).toEqual([2, true]);
  });

  it.each(['ls', 'cd /tmp', 'sshfs x', ''])('%j changes no context', (c) =>
    expect(isContextChangingCommand(c)).toBe(false),
  );
});

describe('normalising', () => {
  const drive = new BashPathAdapter(winBash);
  it.each(['C:', 'C:\\', 'c:/', '/mnt/c/', '/c:', '/c/'])('%s is the drive root', (p) => {
    expect(drive.normalize(p)).toBe('/c');
  });
  it.each<[ShellContext, string, string]>([
    [winBash, '/mnt/c', '/mnt/c'],
    [winBash, 'C:\\Users\\..\\Public', '/c/Public'],
    [winBash, '\\\\srv\\share\\a\\b', '//unc/srv/share/a/b'],
    [winBash, '//unc/srv/share/a', '//unc/srv/share/a'],
    [winBash, '\\\\WSL.localhost\\Ubuntu\\home', '//wsl/Ubuntu/home'],
    [wsl, '/home/me/./x/', '//wsl/Ubuntu/home/me/x'],
    [wsl, '/mnt/d/data', '/d/data'],
    [bash, '/../a//b/', '/a/b'],
  ])('%o: %s', (c, p, expected) => {
    expect(createPathAdapter(c).normalize(p)).toBe(expected);
  });
  it.each<[ShellContext, string, string]>([
    [bash, '/tmp/a\\b', '/tmp/a\\b'],
    [{ shellType: 'ZSH', backendOs: 'macos' }, '/Users/me/x\\y\\', '/Users/me/x\\y\\'],
    [bash, '/tmp/trailing ', '/tmp/trailing '],
    [bash, '/mnt/c/data', '/mnt/c/data'],
    [bash, '/c:/x', '/c:/x'],
    [bash, '//tmp/./x/../y', '/tmp/y'],
  ])('a POSIX name stays as it is: %o %j', (c, p, expected) => {
    const a = createPathAdapter(c);
    expect(a.normalize(p)).toBe(expected);
    expect(a.render(a.normalize(p), { purpose: 'backend_fs' })).toBe(expected);
  });
  it('a Windows form is no path on a POSIX machine', () => {
    expect(() => new BashPathAdapter(bash).normalize('C:\\x')).toThrow('Unrecognized absolute path: C:\\x');
    expect(renderPathForInsertion(new BashPathAdapter(bash), '/tmp/a\\b')).toBe(`'/tmp/a\\b'`);
  });
  it.each<[string, string]>([
    ['  ', 'Empty path'],
    ['relative/x', 'Unrecognized absolute path: relative/x'],
    ['~', 'Unrecognized absolute path: ~'],
  ])('%j fails', (p, message) => expect(() => drive.normalize(p)).toThrow(message));
  it('an unknown shell type has no adapter', () => {
    expect(() => createPathAdapter({ shellType: 'Fish' as never, backendOs: 'linux' })).toThrow(
      'Unsupported shell type: Fish',
    );
  });
});

describe('rendering', () => {
  it('the WSL home: stored under the distribution, shown as POSIX, given to the host under wsl.localhost', () => {
    const a = new BashPathAdapter(wsl);
    const stored = a.normalize('/home/me');
    expect(stored).toBe('//wsl/Ubuntu/home/me');
    expect(a.render(stored, { purpose: 'display' })).toBe('/home/me');
    expect(a.render(stored, { purpose: 'backend_fs' })).toBe('\\\\wsl.localhost\\Ubuntu\\home\\me');
    expect(a.render('/c', { purpose: 'backend_fs' })).toBe('C:\\');
    expect(a.render('//unc/srv/share', { purpose: 'backend_fs' })).toBe('\\\\srv\\share\\');
    expect(a.render('/usr', { purpose: 'backend_fs' })).toBeNull();
  });

  it('a POSIX host refuses virtual paths', () => {
    const a = new BashPathAdapter(bash);
    expect(() => a.render('//wsl/U/x', { purpose: 'backend_fs' })).toThrow(
      'Virtual namespace cannot be used as posix backend path: //wsl/U/x',
    );
    expect(a.render('/tmp', { purpose: 'backend_fs' })).toBe('/tmp');
  });

  it.each<[string, ShellContext, string, string | null]>([
    ['bash plain', bash, '/tmp/x', '/tmp/x'],
    ['bash blank', bash, '/tmp/a b', `'/tmp/a b'`],
    ['bash quote', bash, "/tmp/it's", `'/tmp/it'\\''s'`],
    ['zsh quote', { shellType: 'ZSH', backendOs: 'linux' }, "/tmp/it's", `'/tmp/it'\\''s'`],
    ['pwsh quote', winPwsh, "C:\\it's", `'C:\\it''s'`],
    ['pwsh blank', winPwsh, 'C:\\a b', `'C:\\a b'`],
    ['pwsh plain', winPwsh, 'C:\\x', 'C:\\x'],
    ['control characters', bash, '/tmp/a\nb', null],
    ['an escape', bash, '/tmp/a\u001b[2Jb', null],
  ])('insertion: %s', (_n, c, path, expected) => {
    expect(renderPathForInsertion(createPathAdapter(c), path)).toBe(expected);
  });

  it.each<[string, ShellContext, string, boolean]>([
    ['a leading #', bash, '#notes', true],
    ['a leading ~', bash, '~x', true],
    ['zsh =', { shellType: 'ZSH', backendOs: 'linux' }, '=x', true],
    ['bash =', bash, '=x', false],
    ['# inside', bash, 'a#b', false],
    ['pwsh #', winPwsh, '#x', false],
  ])('quoting at the start: %s', (_n, c, text, needs) => {
    expect(createPathAdapter(c).needsQuotes(text)).toBe(needs);
  });

  it('quote modes', () => {
    const a = new ZshPathAdapter(bash);
    expect(a.render('/a b', { purpose: 'insert_arg', quoteMode: 'never' })).toBe('/a b');
    expect(a.render('/ab', { purpose: 'insert_arg', quoteMode: 'always' })).toBe(`'/ab'`);
    expect(new PowerShellPathAdapter(winPwsh).render('//unc/s/h/x', { purpose: 'display' })).toBe('\\\\s\\h\\x');
  });
});

describe('tree operations', () => {
  const a = new BashPathAdapter(bash);
  it.each<[string, string | null, string, number]>([
    ['/', null, '/', 0],
    ['', null, '', 0],
    ['/a', '/', 'a', 1],
    ['/a/b/', '/a', 'b', 2],
    ['//wsl/U/x', '//wsl/U', 'x', 3],
  ])('%j', (p, parent, base, depth) => {
    expect([a.parentOf(p), a.basenameOf(p), a.depthOf(p)]).toEqual([parent, base, depth]);
  });
});

describe('suggestion helpers', () => {
  it.each<[string, string, string]>([
    ['/a/b/c', '/a/x', '../b/c'],
    ['/a', '/a/b/c', '../..'],
    ['/a/', '/a', '.'],
    ['/d/data', '/c/Users', '/d/data'],
    ['//unc/s/h/x', '//unc/s/g', '//unc/s/h/x'],
    ['//unc/s/h/x', '//unc/s/h/y', '../x'],
    ['/usr/lib', '/home/me', '../../usr/lib'],
    ['/c/x/y', '/c/x', 'y'],
  ])('%s against %s', (p, base, expected) => expect(relativePath(p, base)).toBe(expected));

  it('parent traversal, display form, suffix and label', () => {
    expect([isParentTraversalOnly('.'), isParentTraversalOnly('../..'), isParentTraversalOnly('../a')]).toEqual([
      true,
      true,
      false,
    ]);
    const w = new PowerShellPathAdapter(winPwsh);
    expect(displayPath(new BashPathAdapter(winBash), '/d/data', '/c/Users')).toBe('/d/data');
    expect(displayPath(w, '/c/Users/me/x', '/c/Users/me')).toBe('x');
    expect(displayPath(w, '/c', '/c/Users/me')).toBe('C:\\');
    expect(displayPath(new BashPathAdapter(bash), '/a/b', '/a')).toBe('b');
    expect(directorySuffix('PowerShell', 'a/b')).toBe('a\\b\\');
    expect(directorySuffix('Bash', 'a/')).toBe('a/');
    expect(shortenedLabel('Bash', '../../../x')).toBe('.../x');
    expect(shortenedLabel('PowerShell', '..\\..\\x')).toBe('...\\x');
    expect(shortenedLabel('Bash', '../x')).toBe('../x');
    expect(suggestionDirectory(new BashPathAdapter(bash), 'relative')).toBe('/');
  });

  it.each<[string, string, string]>([
    ['Bash', 'my file $x', 'my\\ file\\ \\$x'],
    ['ZSH', 'a(b)*', 'a\\(b\\)\\*'],
    ['PowerShell', "it's $x", "it`'s` `$x"],
  ])('%s escapes and unescapes', (shell, text, escaped) => {
    expect(escapeForInsertion(shell as never, text)).toBe(escaped);
    expect(unescapeFragment(shell as never, escaped)).toBe(text);
  });

  it('splits words at unescaped blanks and keeps a final lone escape', () => {
    expect(splitWords('Bash', 'git  commit my\\ file \\')).toEqual(['git', 'commit', 'my file', '\\']);
    expect(splitWords('PowerShell', 'a` b c')).toEqual(['a b', 'c']);
  });
});

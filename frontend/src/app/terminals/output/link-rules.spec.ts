import { describe, expect, it } from 'vitest';
import {
  LinkPathAdapter,
  agentResumeMatches,
  hyperlinkTarget,
  joinPath,
  linkHoverText,
  linkMatches,
  resolveLinkPath,
} from './link-rules.js';

const texts = (line: string) => linkMatches(line, () => true).map((m) => `${m.kind}:${m.text}`);

describe('links in a line', () => {
  it.each([
    ['src/app.ts:12:3', ['path:src/app.ts']],
    ['(see ./a.txt)', ['path:./a.txt']],
    ['open https://example.com/a?b=1, then', ['url:https://example.com/a?b=1']],
    ['HTTP://X.ORG/p.', ['url:HTTP://X.ORG/p']],
    ['at /usr/lib/x.so(12)', ['path:/usr/lib/x.so']],
    ['/var/log/syslog:4: error', ['path:/var/log/syslog']],
    ['C:\\Users\\ann\\a.txt', ['path:C:\\Users\\ann\\a.txt']],
    ['"/home/ann/my file.txt" done', ['path:/home/ann/my file.txt']],
    ['../up/one and ./run.sh', ['path:../up/one', 'path:./run.sh']],
    ['ratio 1/2 is a=b/c', ['path:1/2', 'path:b/c']],
    ['no path here: foo bar', []],
  ])('%j links %j', (line, found) => expect(texts(line)).toEqual(found));

  it('keeps positions in the line and drops paths inside an address or that do not resolve', () => {
    expect(linkMatches('x https://h.io/a/b y', () => true)).toEqual([
      { kind: 'url', text: 'https://h.io/a/b', start: 2, end: 18 },
    ]);
    expect(
      linkMatches('src/a.ts src/gone.ts', (p) => p !== 'src/gone.ts').map((m) => [m.text, m.start, m.end]),
    ).toEqual([['src/a.ts', 0, 8]]);
  });
});

describe('resolving a path', () => {
  const adapter: LinkPathAdapter = { normalize: (p) => p, render: (p) => p };

  it.each([
    ['src/app.ts', '/home/ann/proj', '/home/ann/proj/src/app.ts'],
    ['./a/../b/./c.txt', '/home/ann', '/home/ann/b/c.txt'],
    ['"/etc/hosts"', '/x', '/etc/hosts'],
    ['/', '/x', null],
    ['http://x/y', '/x', null],
    ['word', '/x', null],
  ])('%j in %j is %j', (text, cwd, path) => expect(resolveLinkPath(text, cwd, adapter)).toBe(path));

  it('is nothing without the shell context or when the adapter fails', () => {
    expect(resolveLinkPath('/etc/hosts', '/', undefined)).toBeNull();
    expect(
      resolveLinkPath('/etc/hosts', '/', {
        normalize: () => {
          throw new Error('bad');
        },
        render: () => '',
      }),
    ).toBeNull();
    expect(joinPath('//server/share', '../x')).toBe('//server/x');
  });
});

describe('agent-resume links and hyperlinks', () => {
  it('finds a word, a resume flag and an id of at least 8 characters', () => {
    expect(agentResumeMatches('run: claude --resume 0a1b2c3d-e4f5 to go on').map((m) => m.text)).toEqual([
      'claude --resume 0a1b2c3d-e4f5',
    ]);
    expect(agentResumeMatches('codex RESUME abcdefgh')).toHaveLength(1);
    expect(agentResumeMatches('tool -r short')).toEqual([]);
  });

  it.each([
    ['https://example.com/x', 'box', { url: 'https://example.com/x' }],
    ['mailto:a@b.c', 'box', { url: 'mailto:a@b.c' }],
    ['file:///home/ann/my%20file.txt', 'box', { path: '/home/ann/my file.txt' }],
    ['file://LOCALHOST/tmp/a', 'box', { path: '/tmp/a' }],
    ['file://Box/tmp/a', 'box', { path: '/tmp/a' }],
    ['file:///C:/Users/a.txt', 'box', { path: 'C:/Users/a.txt' }],
    ['file://other/tmp/a', 'box', null],
    ['ssh://host', 'box', null],
    ['not a uri', 'box', null],
  ])('OSC 8 %j on %j opens %j', (uri, host, target) => expect(hyperlinkTarget(uri, host)).toEqual(target));

  it('hover texts', () => {
    expect(linkHoverText('path', false, false)).toBe('Click to copy · Ctrl+Click to open');
    expect(linkHoverText('path', false, true)).toBe('Click to copy');
    expect(linkHoverText('url', true, true)).toBe('Click to copy · Cmd+Click to open');
    expect(linkHoverText('resume', false, false)).toBe('Click to copy · Ctrl+Click to run');
  });
});

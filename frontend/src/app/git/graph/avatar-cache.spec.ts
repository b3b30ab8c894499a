import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { AvatarCache, sha256Hex, type AvatarFiles } from './avatar-cache';

const DAY = 24 * 3600 * 1000;
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);

// The avatar service: answers per hash as the test says, and counts what it was asked.
let server: Server;
let origin: string;
const asked: string[] = [];
const answers = new Map<string, { type: string | null; body: Buffer; status?: number }>();

beforeAll(async () => {
  server = createServer((req: IncomingMessage, res) => {
    asked.push(req.url ?? '');
    const hash = /^\/avatar\/([0-9a-f]{64})\?s=56&d=retro$/.exec(req.url ?? '')?.[1];
    const answer = hash ? answers.get(hash) : undefined;
    if (!answer) {
      res.writeHead(404).end();
      return;
    }
    res.statusCode = answer.status ?? 200;
    if (answer.type !== null) res.setHeader('Content-Type', answer.type);
    res.end(answer.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

let folder: string;
let base: string;
beforeEach(async () => {
  asked.length = 0;
  answers.clear();
  base = await mkdtemp(join(tmpdir(), 'zelto-avatars-'));
  folder = join(base, 'cache', 'avatars');
  return () => rm(base, { recursive: true, force: true });
});

const files: AvatarFiles = {
  readDir: async (p) => (await readdir(p, { withFileTypes: true })).map((d) => ({ name: d.name, isFile: d.isFile() })),
  readTextFile: (p) => readFile(p, 'utf8'),
  writeTextFile: (p, t) => writeFile(p, t),
  mkdir: async (p, o) => void (await mkdir(p, o)),
  remove: (p) => rm(p),
};

const NOW = 1_800_000_000_000;
function cache(enabled = true) {
  return new AvatarCache({ files, folder: async () => folder, enabled: () => enabled, origin, now: () => NOW });
}

async function kept(): Promise<string[]> {
  return (await readdir(folder).catch(() => [] as string[])).sort();
}

async function keep(hash: string, at: number, content = 'data:image/png;base64,a2VwdA==') {
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, `${hash}-${at}.txt`), content);
}

async function resolved(c: AvatarCache, email: string): Promise<string | null> {
  c.url(email);
  await c.settled(email);
  return c.url(email);
}

describe('AvatarCache', () => {
  it('shows a kept picture younger than 7 days without asking the service', async () => {
    const hash = await sha256Hex('ada@example.test');
    await keep(hash, NOW - 6 * DAY);
    const c = cache();
    expect(c.url('  Ada@Example.TEST ')).toBeNull();
    expect(await resolved(c, 'ada@example.test')).toBe('data:image/png;base64,a2VwdA==');
    expect(asked).toEqual([]);
  });

  it('takes an answer without content type as PNG and replaces a stale kept file', async () => {
    const hash = await sha256Hex('bob@example.test');
    await keep(hash, NOW - 8 * DAY);
    answers.set(hash, { type: null, body: PNG });
    const c = cache();
    expect(await resolved(c, 'bob@example.test')).toBe(`data:image/png;base64,${PNG.toString('base64')}`);
    expect(asked).toEqual([`/avatar/${hash}?s=56&d=retro`]);
    expect(await kept()).toEqual([`${hash}-${NOW}.txt`]);
    expect(await readFile(join(folder, `${hash}-${NOW}.txt`), 'utf8')).toBe(
      `data:image/png;base64,${PNG.toString('base64')}`,
    );
  });

  it.each([
    ['an HTML page', { type: 'text/html; charset=utf-8', body: Buffer.from('<script>alert(1)</script>') }],
    ['a failed answer', { type: 'image/png', body: PNG, status: 500 }],
  ])('refuses %s and keeps nothing', async (_, answer) => {
    const hash = await sha256Hex('eve@example.test');
    answers.set(hash, answer);
    const c = cache();
    expect(await resolved(c, 'eve@example.test')).toBeNull();
    expect(asked).toHaveLength(1);
    expect(await kept()).toEqual([]);
  });

  it('keeps a stale picture when the download fails, and takes a typed picture with parameters', async () => {
    const stale = await sha256Hex('old@example.test');
    await keep(stale, NOW - 9 * DAY, 'data:image/png;base64,b2xk');
    const typed = await sha256Hex('gif@example.test');
    answers.set(typed, { type: 'image/gif; q=1', body: PNG });
    const c = cache();
    expect(await resolved(c, 'old@example.test')).toBe('data:image/png;base64,b2xk');
    expect(await resolved(c, 'gif@example.test')).toMatch(/^data:image\/gif;base64,/);
  });

  it('forgets a picture that failed to load, on disk too, and does not ask again', async () => {
    const hash = await sha256Hex('ada@example.test');
    answers.set(hash, { type: 'image/png', body: PNG });
    const c = cache();
    expect(await resolved(c, 'ada@example.test')).not.toBeNull();
    await c.markFailed('ada@example.test');
    expect(await kept()).toEqual([]);
    expect(await resolved(c, 'ada@example.test')).toBeNull();
    expect(asked).toHaveLength(1);
  });

  it('makes one request for 100 simultaneous calls, and none when turned off', async () => {
    const hash = await sha256Hex('many@example.test');
    answers.set(hash, { type: 'image/png', body: PNG });
    const c = cache();
    for (let i = 0; i < 100; i++) c.url('many@example.test');
    await c.settled('many@example.test');
    expect(c.url('many@example.test')).not.toBeNull();
    expect(asked).toHaveLength(1);

    const off = cache(false);
    expect(off.url('other@example.test')).toBeNull();
    await off.settled('other@example.test');
    expect(asked).toHaveLength(1);
  });

  it('deletes older duplicates, files over 30 days and those beyond 2000 when it lists the folder', async () => {
    await mkdir(folder, { recursive: true });
    const hashes = await Promise.all(Array.from({ length: 2003 }, (_, i) => sha256Hex(`user${i}@example.test`)));
    // user0 is the newest; the three oldest of the 2003 recent files are the surplus.
    await Promise.all(
      hashes.map((h, i) => writeFile(join(folder, `${h}-${NOW - DAY - i * 1000}.txt`), 'data:image/png;base64,eA==')),
    );
    await writeFile(join(folder, `${hashes[0]}-${NOW - 2 * DAY}.txt`), 'data:image/png;base64,eA==');
    const ancient = await sha256Hex('ancient@example.test');
    await writeFile(join(folder, `${ancient}-${NOW - 31 * DAY}.txt`), 'data:image/png;base64,eA==');
    await writeFile(join(folder, 'notes.txt'), 'not ours');

    const c = cache();
    expect(await resolved(c, 'user0@example.test')).toBe('data:image/png;base64,eA==');
    const left = await kept();
    expect(left).toHaveLength(2001);
    expect(left).toContain('notes.txt');
    expect(left).not.toContain(`${hashes[0]}-${NOW - 2 * DAY}.txt`);
    expect(left).not.toContain(`${ancient}-${NOW - 31 * DAY}.txt`);
    for (const i of [2000, 2001, 2002]) expect(left).not.toContain(`${hashes[i]}-${NOW - DAY - i * 1000}.txt`);
    expect(left).toContain(`${hashes[1999]}-${NOW - DAY - 1999 * 1000}.txt`);
    expect(asked).toEqual([]);
  });
});

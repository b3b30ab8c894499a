/// <reference types="node" />
// For the tests of the providers: a command runner that runs real programs on this machine and the
// session file system over this machine's own files.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createPathAdapter } from '../../../shell-integration/path-adapters';
import { SessionFileSystem } from '../../../terminals/session-files';
import type { FilesLike, RunnerLike } from '../providers';

/** Runs the program in the rendered folder; a run past its limit is killed and never answers. */
export const nodeRunner: RunnerLike = {
  run: (r) => new Promise((resolve) => {
    const cwd = r.renderCwd(r.cwd)!;
    const child = spawn(r.program, [...(r.args ?? [])], { cwd });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill(), (r.timeoutMs ?? 1000) + 500);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ stdout, stderr, exitCode: code ?? 1 });
    });
  }),
};

export const nodeFiles: FilesLike = new SessionFileSystem({
  files: {
    readTextFile: async (_t, path, maxBytes) => {
      const bytes = readFileSync(path);
      const max = maxBytes ?? Infinity;
      return { content: bytes.subarray(0, Math.min(bytes.length, max)).toString('utf8'), truncated: bytes.length > max };
    },
    list: async (_t, path, query) => readdirSync(path, { withFileTypes: true })
      .filter((d) => !query || d.name.toLowerCase().includes(query))
      .map((d) => ({ name: d.name, isDirectory: d.isDirectory(), isFile: d.isFile() })),
    watchChanges$: () => { throw new Error('not used'); },
  },
  adapterFor: (c) => createPathAdapter(c),
});

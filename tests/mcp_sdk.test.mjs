// The agent tool server as a coding agent sees it: the MCP SDK's own client starts the real
// executable over stdio, beside a real host (`hostprobe serve`) with `hostprobe answer` standing in
// for the application.
//
// Run by CTest with ZELTO_EXE, HOSTPROBE and ZELTO_FRONTEND_DIR (whose node_modules hold the SDK).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

const require = createRequire(join(process.env.ZELTO_FRONTEND_DIR, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { McpError } = require('@modelcontextprotocol/sdk/types.js');

const zelto = process.env.ZELTO_EXE;
const hostprobe = process.env.HOSTPROBE;

const instructions =
  'Works the Zelto terminal app on this machine: run its actions, see which workspaces, tabs and ' +
  'panes are open, read and change its settings. It acts in the window that shows your terminal ' +
  'or, when that is not known, in the one last used.';

const actions = [
  { name: 'copy', description: 'Copy the selected text to the clipboard', status: 'dispatched' },
  { name: 'toggle_ai', description: 'Show the assistant', status: 'inactive' },
];

// A started program whose output lines are kept as they come.
function started(program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  const until = async (done) => {
    while (!done(lines)) await new Promise((resolve) => waiters.push(resolve));
  };
  return { child, lines, until };
}

// A scripted application that answers each question type with the given JSON.
async function startAnswerer(endpoint, answers, extra = []) {
  const args = ['answer', '--endpoint', endpoint, ...extra];
  for (const [type, json] of Object.entries(answers)) args.push('--answer', `${type}=${json}`);
  const answerer = started(hostprobe, args);
  await answerer.until((lines) => lines.includes('{"ready":true}'));
  answerer.questions = () =>
    answerer.lines
      .filter((l) => l.startsWith('{"type":"event"'))
      .map((l) => JSON.parse(JSON.parse(l).event.question));
  answerer.stop = () =>
    new Promise((resolve) => {
      answerer.child.on('exit', resolve);
      answerer.child.stdin.end();
    });
  return answerer;
}

async function connect(env) {
  const client = new Client({ name: 'zelto-test', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: zelto, args: ['mcp'], env, stderr: 'inherit' });
  await client.connect(transport);
  return client;
}

const textOf = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

describe('zelto mcp through the SDK client', () => {
  let dir;
  let host;
  let endpoint;
  let env;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'zelto-mcp-sdk-'));
    host = started(hostprobe, ['serve', '--home', dir]);
    await host.until((lines) => lines.length > 0);
    endpoint = join(dir, '.zelto', 'host.json');
    env = { HOME: dir, PATH: '/usr/bin:/bin', ZELTO_HOST: endpoint };
  });

  after(() => {
    host.child.kill();
    rmSync(dir, { recursive: true, force: true });
  });

  it('introduces itself, lists its tools and carries calls to the application', async () => {
    const answerer = await startAnswerer(endpoint, {
      listActions: JSON.stringify({ type: 'actions', actions }),
      runAction: '{"type":"actionRun","status":"dispatched"}',
      askWindow: '{"type":"window","reply":{"error":"no"}}',
    });
    const client = await connect(env);
    try {
      assert.deepEqual(client.getServerVersion(), { name: 'zelto', version: '0.5.1' });
      assert.equal(client.getInstructions(), instructions);
      assert.deepEqual(client.getServerCapabilities(), { tools: {} });

      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((t) => t.name),
        ['list_actions', 'run_action', 'get_state', 'read_settings', 'change_setting'],
      );

      const listed = await client.callTool({ name: 'list_actions', arguments: {} });
      assert.equal(listed.isError, false);
      assert.equal(textOf(listed), JSON.stringify(actions));

      const ran = await client.callTool({ name: 'run_action', arguments: { name: 'new_tab', args: [2, true, 'a b'] } });
      assert.equal(ran.isError, false);
      assert.equal(textOf(ran), 'The action ran.');

      await assert.rejects(
        client.callTool({ name: 'run_action', arguments: { name: 'new_tab', args: 'x' } }),
        (e) => e instanceof McpError && e.code === -32602 && e.message.endsWith('run_action takes args as a list of texts'),
      );

      const refused = await client.callTool({ name: 'get_state', arguments: {} });
      assert.equal(refused.isError, true);
      assert.equal(textOf(refused), 'no');

      assert.deepEqual(answerer.questions(), [
        { type: 'listActions' },
        { type: 'runAction', name: 'new_tab', args: ['2', 'true', 'a b'] },
        { type: 'askWindow', request: { tool: 'get_state', arguments: {} } },
      ]);
    } finally {
      await client.close();
      await answerer.stop();
    }
  });

  it('gives a window reply that is a text in its JSON form', async () => {
    const answerer = await startAnswerer(endpoint, { askWindow: '{"type":"window","reply":"s"}' });
    const client = await connect(env);
    try {
      const result = await client.callTool({ name: 'read_settings', arguments: { query: 'font' } });
      assert.equal(result.isError, false);
      assert.equal(textOf(result), '"s"');
      assert.deepEqual(answerer.questions(), [
        { type: 'askWindow', request: { tool: 'read_settings', arguments: { query: 'font' } } },
      ]);
    } finally {
      await client.close();
      await answerer.stop();
    }
  });

  it('tells the agent when nobody can answer', async () => {
    const fresh = mkdtempSync(join(tmpdir(), 'zelto-mcp-sdk-home-'));
    try {
      // No host anywhere: the answer says so at once rather than after the 15 s deadline.
      let client = await connect({ HOME: fresh, PATH: '/usr/bin:/bin', ZELTO_HOST: '' });
      let result = await client.callTool({ name: 'list_actions', arguments: {} });
      assert.equal(result.isError, true);
      assert.equal(textOf(result), 'Zelto is not running.');
      await client.close();

      // A host, but no application shows the terminal named.
      client = await connect({ ...env, ZELTO_TERMINAL_ID: 'no-such-terminal' });
      result = await client.callTool({ name: 'run_action', arguments: { name: 'new_tab' } });
      assert.equal(result.isError, true);
      assert.equal(textOf(result), 'No Zelto shows your terminal. Nothing was done.');
      await client.close();
    } finally {
      rmSync(fresh, { recursive: true, force: true });
    }
  });

  it('serves a ping while two slow calls wait together', async () => {
    const answerer = await startAnswerer(
      endpoint,
      { runAction: '{"type":"actionRun","status":"inactive"}', listActions: '{"type":"actions","actions":[]}' },
      ['--delay', '2000'],
    );
    const client = await connect(env);
    try {
      const order = [];
      const began = Date.now();
      const first = client.callTool({ name: 'run_action', arguments: { name: 'a' } }).then((r) => {
        order.push('first');
        // Both questions had reached the application before the first answer came back.
        assert.equal(answerer.questions().length, 2);
        return r;
      });
      const second = client.callTool({ name: 'list_actions', arguments: {} }).then((r) => {
        order.push('second');
        return r;
      });
      await client.ping();
      order.push('ping');
      const [a, b] = await Promise.all([first, second]);
      console.log(`two calls with a 2 s answer delay took ${Date.now() - began} ms together`);
      assert.equal(order[0], 'ping');
      assert.equal(textOf(a), 'The action belongs to a feature that is off.');
      assert.equal(textOf(b), '[]');
    } finally {
      await client.close();
      await answerer.stop();
    }
  });

  it('stops waiting for the application after 15 seconds', async () => {
    const answerer = await startAnswerer(endpoint, { listActions: '{"type":"actions","actions":[]}' }, ['--delay', '16000']);
    const client = await connect(env);
    try {
      const began = Date.now();
      const result = await client.callTool({ name: 'list_actions', arguments: {} });
      console.log(`the unanswered call ended after ${Date.now() - began} ms`);
      assert.equal(result.isError, true);
      assert.match(
        textOf(result),
        /^Zelto did not answer \(.+\)\. What was asked may still happen\. Check with get_state or read_settings before trying again\.$/,
      );
    } finally {
      await client.close();
      await answerer.stop();
    }
  });
});

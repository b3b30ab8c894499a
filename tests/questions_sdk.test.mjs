// The agent tools as a coding agent sees them against the real application: the real executable
// with the browser window backend and its own host, a page of its main window over the bridge
// (as the front end talks to it) with a real bash spawned, and the MCP SDK's own client running
// `zelto mcp` with that terminal's environment.
//
// Run by CTest with ZELTO_EXE and ZELTO_FRONTEND_DIR (whose node_modules hold the SDK and ws).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

const require = createRequire(join(process.env.ZELTO_FRONTEND_DIR, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const WebSocket = require('ws');

const zelto = process.env.ZELTO_EXE;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(done, limitMs = 20000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = done();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting');
    await sleep(20);
  }
}

// The page of a window: calls, replies and the events it hears.
class Page {
  constructor(url) {
    const port = url.slice(url.indexOf(':', 5) + 1).split('/')[0];
    const config = JSON.parse(decodeURIComponent(url.slice(url.indexOf('zelto-bridge=') + 13)));
    this.host = `127.0.0.1:${port}`;
    this.secret = config.secret;
    this.messages = [];
    this.nextId = 0;
  }
  open() {
    this.ws = new WebSocket(`ws://${this.host}/bridge`, ['zelto-bridge', `zelto-secret.${this.secret}`], {
      origin: `http://${this.host}`,
    });
    this.ws.on('message', (data, binary) => {
      if (!binary) this.messages.push(JSON.parse(data.toString()));
    });
    return new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    });
  }
  async call(cmd, args = {}) {
    const id = ++this.nextId;
    this.ws.send(JSON.stringify({ t: 'invoke', id, cmd, args }));
    return until(() => this.messages.find((m) => m.t === 'reply' && m.id === id));
  }
  events(name) {
    return this.messages.filter((m) => m.t === 'event' && m.event === name).map((m) => m.payload);
  }
  close() {
    this.ws.close();
  }
}

const bashOptions = (terminalId) => ({
  terminal_id: terminalId,
  size: { cols: 80, rows: 24 },
  profile: {
    shell_type: 'Bash',
    path: '/bin/bash',
    args: ['--norc', '--noprofile'],
    enable_shell_integration: false,
    inject_zelto_cli: false,
    load_user_rc: false,
  },
  integration_version: '1',
});

const textOf = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

describe('the agent tools against the running application', () => {
  let home;
  let app;
  let page;
  let client;
  const terminalId = 'sdk-q';

  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'zelto-questions-sdk-'));
    mkdirSync(join(home, 'run'), { mode: 0o700 });
    app = spawn(zelto, ['run', '--background'], {
      stdio: ['ignore', 'ignore', 'inherit'],
      detached: true,
      env: {
        HOME: home,
        PATH: '/usr/bin:/bin',
        ZELTO_WINDOW_BACKEND: 'browser',
        ZELTO_BROWSER_URLS: join(home, 'urls'),
        XDG_RUNTIME_DIR: join(home, 'run'),
        XDG_CONFIG_HOME: join(home, 'config'),
      },
    });
    const url = await until(() => {
      if (!existsSync(join(home, 'urls'))) return null;
      const line = readFileSync(join(home, 'urls'), 'utf8')
        .split('\n')
        .find((l) => l.startsWith('main '));
      return line ? line.split(' ')[1] : null;
    });
    page = new Page(url);
    await page.open();
    const spawned = await page.call('pty_spawn', { options: bashOptions(terminalId), onData: '__CHANNEL__:1' });
    assert.equal(spawned.ok, true, JSON.stringify(spawned));

    client = new Client({ name: 'zelto-test', version: '1.0.0' });
    await client.connect(
      new StdioClientTransport({
        command: zelto,
        args: ['mcp'],
        stderr: 'inherit',
        env: {
          HOME: home,
          PATH: '/usr/bin:/bin',
          ZELTO_TERMINAL_ID: terminalId,
          ZELTO_HOST: join(home, '.zelto', 'host.json'),
        },
      }),
    );
  });

  after(async () => {
    await client?.close();
    page?.close();
    if (app) {
      try {
        process.kill(-app.pid, 'SIGKILL');
      } catch {}
    }
    rmSync(home, { recursive: true, force: true });
  });

  it('lists and runs the actions the page reported, in the window of the terminal', async () => {
    const set = await page.call('set_runnable_actions', { dispatched: ['copy', 'send_text'], inactive: ['open_git'] });
    assert.equal(set.ok, true, JSON.stringify(set));

    const listed = await client.callTool({ name: 'list_actions', arguments: {} });
    assert.equal(listed.isError, false);
    assert.deepEqual(
      JSON.parse(textOf(listed)).map((a) => [a.name, a.status]),
      [
        ['copy', 'dispatched'],
        ['send_text', 'dispatched'],
        ['open_git', 'inactive'],
      ],
    );

    const ran = await client.callTool({ name: 'run_action', arguments: { name: 'send_text', args: ['a', 'b'] } });
    assert.equal(textOf(ran), 'The action ran.');
    await until(() => page.events('cli-action').length >= 1);
    assert.deepEqual(page.events('cli-action'), ['send_text:a:b']);

    const off = await client.callTool({ name: 'run_action', arguments: { name: 'open_git' } });
    assert.equal(off.isError, true);
    assert.equal(textOf(off), 'The action belongs to a feature that is off.');
  });

  it('passes get_state to the page and its answer back, or says the window did not answer', async () => {
    const state = client.callTool({ name: 'get_state', arguments: {} });
    const asked = await until(() => page.events('agent-question')[0]);
    assert.equal(asked.terminalId, terminalId);
    assert.deepEqual(asked.request, { tool: 'get_state', arguments: {} });
    const answered = await page.call('agent_question_answer', { requestId: asked.requestId, answer: { own: true } });
    assert.equal(answered.value, true);
    const result = await state;
    assert.equal(result.isError, false);
    assert.deepEqual(JSON.parse(textOf(result)), { own: true });

    const unanswered = await client.callTool({ name: 'get_state', arguments: {} });
    assert.equal(unanswered.isError, true);
    assert.ok(textOf(unanswered).startsWith("Zelto's window did not answer in time. "), textOf(unanswered));
    const late = page.events('agent-question')[1];
    const refused = await page.call('agent_question_answer', { requestId: late.requestId, answer: 1 });
    assert.equal(refused.value, false);
    assert.equal(page.events('cli-action').length, 1); // open_git was not handed on
  });
});

// The role check on a small tree of its own: what it refuses and what it lets through.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, describe, it } from 'node:test';
import { checkRoles } from './check-roles.mjs';

const FLOORS = `
ports
ground: ports
terminals: ports ground
workspaces: ports ground terminals
start: *
tests of terminals: workspaces
`;

// A tree where every import is allowed; each case adds one file to it.
const BASE = {
  'ports/pty.port.ts': 'export class PtyPort {}\n',
  'ports/index.ts': "export * from './pty.port.js';\n",
  'ground/app-bus.ts': 'export class AppBus {}\n',
  'ground/index.ts': "export { AppBus } from './app-bus.js';\n",
  'terminals/session-host.ts':
    "import { PtyPort } from '../ports/pty.port.js';\nexport class SessionHost { p = PtyPort; }\nexport const INNER = 1;\n",
  'terminals/inner.ts': 'export const hidden = 1;\n',
  'terminals/index.ts': "export { SessionHost } from './session-host.js';\n",
  'workspaces/pane.ts':
    "import { SessionHost } from '../terminals/index.js';\nimport type { SessionHost as S } from '../terminals/session-host.js';\nexport const pane = [SessionHost] as unknown as S[];\n",
  'workspaces/index.ts': "export { pane } from './pane.js';\n",
  'start/start-up.ts':
    "import { pane } from '../workspaces/index.js';\nexport const lazy = () => import('../workspaces/pane.js');\nexport const p = pane;\n",
  'terminals/session-host.spec.ts': "import { pane } from '../workspaces/pane.js';\nexport const p = pane;\n",
};

const roots = [];
function check(extra = {}, floors = FLOORS) {
  const root = mkdtempSync(join(tmpdir(), 'roles-'));
  roots.push(root);
  for (const [file, text] of Object.entries({ ...BASE, ...extra })) {
    mkdirSync(dirname(join(root, file)), { recursive: true });
    writeFileSync(join(root, file), text);
  }
  return checkRoles(root, floors);
}
after(() => roots.forEach((r) => rmSync(r, { recursive: true, force: true })));

describe('the role check', () => {
  it('lets the faces, the names they pass on, the lazy start-up and tests through', () => {
    const result = check();
    assert.deepEqual(result.problems, []);
    assert.deepEqual(result.twoWay, []);
    assert.deepEqual(result.circles, []);
  });

  it('refuses each import outside the table or past a face', () => {
    const cases = [
      [
        'terminals/up.ts',
        "import { pane } from '../workspaces/index.js';\nexport const x = pane;\n",
        'terminals/up.ts:1: terminals may not import workspaces (workspaces/index.ts)',
      ],
      [
        'ground/up.ts',
        "import type { SessionHost } from '../terminals/index.js';\nexport type X = SessionHost;\n",
        'ground/up.ts:1: ground may not import terminals',
      ],
      [
        'workspaces/deep.ts',
        "import { hidden } from '../terminals/inner.js';\nexport const x = hidden;\n",
        'workspaces/deep.ts:1: imports terminals/inner.ts past the face of terminals/: terminals/index.ts does not name that module',
      ],
      [
        'workspaces/name.ts',
        "import { INNER } from '../terminals/session-host.js';\nexport const x = INNER;\n",
        'workspaces/name.ts:1: imports INNER from terminals/session-host.ts past the face of terminals/',
      ],
      [
        'workspaces/lazy.ts',
        "export const x = () => import('../terminals/inner.js');\n",
        'workspaces/lazy.ts:1: imports terminals/inner.ts past the face',
      ],
      [
        'terminals/roof.ts',
        "export { p } from '../start/start-up.js';\n",
        'terminals/roof.ts:1: imports start/start-up.ts; nothing imports the start-up (start/)',
      ],
      [
        'ground/inner.spec.ts',
        "import { pane } from '../workspaces/pane.js';\nexport const x = pane;\n",
        'ground/inner.spec.ts:1: a test of ground may not import workspaces',
      ],
      ['stray.ts', 'export const x = 1;\n', 'stray.ts: stands outside every role folder'],
      ['panels/x.ts', 'export const x = 1;\n', 'panels/x.ts: panels/ is not a role in frontend/floors'],
    ];
    for (const [file, text, message] of cases) {
      const { problems } = check({ [file]: text });
      assert.equal(problems.length, 1, `${file}: ${problems.join('; ')}`);
      assert.ok(problems[0].startsWith(message), `${file}: ${problems[0]}`);
    }
  });

  it('measures two-way pairs and circles that cross roles, and lists what the table leaves reaching up', () => {
    const floors = FLOORS.replace('terminals: ports ground', 'terminals: ports ground ~workspaces');
    const result = check(
      {
        'terminals/back.ts': "import { pane } from '../workspaces/index.js';\nexport const x = pane;\n",
        'terminals/index.ts': "export { SessionHost } from './session-host.js';\nexport { x } from './back.js';\n",
      },
      floors,
    );
    assert.deepEqual(result.problems, []);
    assert.deepEqual(result.upward, ['terminals -> workspaces']);
    assert.deepEqual(result.twoWay, ['terminals <-> workspaces']);
    assert.deepEqual(result.roleCircles, [['terminals', 'workspaces']]);
  });

  it('refuses a table whose role stands on one below it', () => {
    const { problems } = check({}, FLOORS.replace('terminals: ports ground', 'terminals: ports ground workspaces'));
    assert.ok(
      problems.some((p) => p.includes('terminals stands on workspaces, which is not on a line above it')),
      problems.join('; '),
    );
  });
});

// The front end's roles against frontend/floors: every relative import of frontend/src/app read
// with the TypeScript parser, each one between two roles checked against the table, and the
// two-way role pairs and import circles counted (node scripts/check-roles.mjs [--report]).
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const FRONTEND = join(dirname(fileURLToPath(import.meta.url)), '..');

/**
 * The table: one role a line, lowest first, `role: the roles it stands on`; the roof is marked
 * `role: *` and may stand on any role. A role names only roles on lines above it, so the table
 * itself has one direction.
 */
export function parseFloors(text) {
  const roles = new Map();
  const problems = [];
  const upward = [];
  const testDeps = new Map();
  let roof = null;
  text.split('\n').forEach((raw, i) => {
    const line = raw.replace(/#.*/, '').trim();
    if (!line) return;
    const tests = /^tests of ([\w-]+)\s*:\s*(.*)$/.exec(line);
    if (tests) {
      const [, role, rest] = tests;
      if (!roles.has(role)) problems.push(`floors:${i + 1}: tests of ${role}, which is not on a line above`);
      testDeps.set(role, new Set(rest.split(/\s+/).filter(Boolean)));
      return;
    }
    const m = /^([\w-]+)\s*:\s*(.*)$/.exec(line) ?? /^([\w-]+)$/.exec(line);
    if (!m) return problems.push(`floors:${i + 1}: not "role: roles below it"`);
    const [, role, rest = ''] = m;
    if (roles.has(role)) problems.push(`floors:${i + 1}: ${role} is on two lines`);
    const below = rest.split(/\s+/).filter(Boolean);
    if (below.includes('*')) roof = role;
    for (const b of below) {
      if (b === '*' || b.startsWith('~')) continue;
      if (!roles.has(b)) problems.push(`floors:${i + 1}: ${role} stands on ${b}, which is not on a line above it`);
    }
    // `~role`: a role above that this one still reaches into, each listed with its reason.
    for (const b of below) if (b.startsWith('~')) upward.push(`${role} -> ${b.slice(1)}`);
    roles.set(role, new Set(below.filter((b) => b !== '*').map((b) => b.replace(/^~/, ''))));
  });
  for (const u of upward) {
    const [a, b] = u.split(' -> ');
    if (!roles.has(b)) problems.push(`floors: ${a} reaches up to ${b}, which is not a role`);
  }
  for (const [role, deps] of testDeps) {
    for (const d of deps) if (!roles.has(d)) problems.push(`floors: tests of ${role} name ${d}, which is not a role`);
  }
  return { roles, roof, problems, upward, testDeps };
}

function sourceFiles(dir, out = []) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) sourceFiles(p, out);
    else if (e.name.endsWith('.ts') && !e.name.endsWith('.d.ts')) out.push(p);
  }
  return out;
}

function resolveImport(from, spec) {
  const p = resolve(dirname(from), spec.split('?')[0]);
  for (const c of [p, p.replace(/\.js$/, '.ts'), `${p}.ts`, join(p, 'index.ts')]) {
    if (existsSync(c) && statSync(c).isFile()) return c;
  }
  return null;
}

/**
 * The relative module names a file imports: static imports and re-exports with the names they
 * take (null for all of them), and `import()` calls.
 */
export function importsOf(file, text) {
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const found = [];
  const add = (node, spec, dynamic, names) => {
    if (!spec.startsWith('.')) return;
    found.push({ spec, dynamic, names, line: sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1 });
  };
  const visit = (node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const c = node.importClause;
      const bindings = c?.namedBindings;
      const names =
        !c || c.name || (bindings && ts.isNamespaceImport(bindings))
          ? null
          : (bindings?.elements ?? []).map((e) => (e.propertyName ?? e.name).text);
      add(node, node.moduleSpecifier.text, false, names);
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const names =
        node.exportClause && ts.isNamedExports(node.exportClause)
          ? node.exportClause.elements.map((e) => (e.propertyName ?? e.name).text)
          : null;
      add(node, node.moduleSpecifier.text, false, names);
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments[0] &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      add(node, node.arguments[0].text, true, null);
    }
    // `declare module '...'` adds to the module that declares the interface; it imports nothing.
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return found;
}

/** What a role's index.ts names: per module, the names it passes on (`*` for all of them). */
function faceOf(appDir, role) {
  const index = join(appDir, role, 'index.ts');
  const face = new Map();
  if (!existsSync(index)) return face;
  for (const imp of importsOf(index, readFileSync(index, 'utf8'))) {
    const target = resolveImport(index, imp.spec);
    if (target === null) continue;
    if (!face.has(target)) face.set(target, new Set());
    for (const n of imp.names ?? ['*']) face.get(target).add(n);
  }
  return face;
}

/** Every import between roles that the table refuses, and the measure of the whole graph. */
export function checkRoles(appDir, floorsText) {
  const { roles, roof, problems, upward, testDeps } = parseFloors(floorsText);
  const roleOf = (f) => {
    const parts = relative(appDir, f).split(sep);
    return parts.length > 1 ? parts[0] : null;
  };
  const show = (f) => relative(appDir, f).split(sep).join('/');
  const files = sourceFiles(appDir);
  const edges = new Map();
  const pairs = new Set();
  const faces = new Map();
  for (const file of files) {
    const from = roleOf(file);
    const spec = file.endsWith('.spec.ts');
    if (from === null) problems.push(`${show(file)}: stands outside every role folder`);
    else if (!roles.has(from)) problems.push(`${show(file)}: ${from}/ is not a role in frontend/floors`);
    const targets = [];
    for (const imp of importsOf(file, readFileSync(file, 'utf8'))) {
      const target = resolveImport(file, imp.spec);
      if (target === null || !target.startsWith(appDir + sep)) continue;
      targets.push(target);
      const to = roleOf(target);
      if (from === null || to === null || from === to) continue;
      if (!spec) pairs.add(`${from} ${to}`);
      const at = `${show(file)}:${imp.line}`;
      if (spec) {
        // Tests are leaves: they reach into what their role stands on, and the roles of their
        // `tests of` line, past the faces (fakes, fixtures, the parts under test).
        if (!roles.get(from)?.has(to) && !testDeps.get(from)?.has(to) && from !== roof) {
          problems.push(
            `${at}: a test of ${from} may not import ${to} (${show(target)}): neither ${from} nor its tests stand on ${to} in frontend/floors`,
          );
        }
      } else if (to === roof) {
        problems.push(`${at}: imports ${show(target)}; nothing imports the start-up (${roof}/)`);
      } else if (from !== roof && !roles.get(from)?.has(to)) {
        problems.push(
          `${at}: ${from} may not import ${to} (${show(target)}): ${from} does not stand on ${to} in frontend/floors`,
        );
      } else if (!(imp.dynamic && from === roof) && show(target) !== `${to}/index.ts`) {
        // Another role is reached through its face: index.ts itself, or a module it names with
        // the names it passes on (pure logic stays apart from Angular that way). The start-up
        // loads side panels on first use by their own module.
        if (!faces.has(to)) faces.set(to, faceOf(appDir, to));
        const passed = faces.get(to).get(target);
        const hidden =
          passed === undefined ? null : passed.has('*') ? [] : (imp.names ?? ['*']).filter((n) => !passed.has(n));
        if (hidden === null) {
          problems.push(
            `${at}: imports ${show(target)} past the face of ${to}/: ${to}/index.ts does not name that module`,
          );
        } else if (hidden.length) {
          problems.push(
            `${at}: imports ${hidden.join(', ')} from ${show(target)} past the face of ${to}/: ${to}/index.ts does not pass ${hidden.length > 1 ? 'them' : 'it'} on`,
          );
        }
      }
    }
    if (!spec) edges.set(file, targets);
  }
  const twoWay = [...pairs]
    .filter((p) => {
      const [a, b] = p.split(' ');
      return a < b && pairs.has(`${b} ${a}`);
    })
    .map((p) => p.replace(' ', ' <-> '));
  return {
    problems,
    twoWay,
    upward,
    circles: circles(edges).map((c) => c.map(show)),
    roleCircles: roleCircles(edges, roleOf),
  };
}

// Tarjan's strongly connected components of the file graph: each one of more than one file is a circle.
function circles(edges) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!edges.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const c = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        c.push(w);
      } while (w !== v);
      if (c.length > 1) found.push(c.sort());
    }
  };
  for (const v of edges.keys()) if (!index.has(v)) visit(v);
  return found;
}

function roleCircles(edges, roleOf) {
  const roleEdges = new Map();
  for (const [f, ts_] of edges) {
    const a = roleOf(f);
    if (a === null) continue;
    if (!roleEdges.has(a)) roleEdges.set(a, []);
    for (const t of ts_) {
      const b = roleOf(t);
      if (b !== null && b !== a) roleEdges.get(a).push(b);
    }
  }
  return circles(roleEdges);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const appDir = join(FRONTEND, 'src', 'app');
  const result = checkRoles(appDir, readFileSync(join(FRONTEND, 'floors'), 'utf8'));
  if (process.argv.includes('--report')) {
    console.log(`two-way role pairs: ${result.twoWay.length}`);
    for (const p of result.twoWay) console.log(`  ${p}`);
    console.log(`left reaching up (frontend/floors): ${result.upward.join(', ') || 'none'}`);
    console.log(`roles in a circle: ${result.roleCircles.map((c) => c.join(' ')).join('; ') || 'none'}`);
    console.log(`file circles: ${result.circles.length}`);
    for (const c of result.circles) console.log(`  ${c.join(' ')}`);
  }
  for (const p of result.problems) console.error(p);
  const crossing = result.circles.filter((c) => new Set(c.map((f) => f.split('/')[0])).size > 1);
  for (const c of crossing) console.error(`a circle of imports runs through two roles: ${c.join(' ')}`);
  if (result.problems.length || crossing.length) process.exit(1);
}

#!/usr/bin/env node
// Converts the public collection of completion specifications (the npm package of compiled modules,
// one per command) into the front end's JSON completion specifications, and checks the result.
//
//   node tools/convert_command_specs.mjs --collection DIR --own FILE --bindings FILE --out DIR [--stamp FILE]
//
// DIR of --collection is the package's folder (its build/index.js lists the commands). --own is the
// program's own specification, listed first. --out receives manifest.json and commands/<name>.json;
// files whose content did not change are left untouched, so their compressed copies stay valid, and
// files no longer produced are removed. Runs only at build time: nothing of the package is loaded by
// the application.
import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const asList = (v) => (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v]);
const isText = (v) => typeof v === 'string' && v.trim() !== '';

/** A collection name is a top-level command when it has no "/" (the others are reached by links or versions). */
export const isTopLevel = (name) => !name.includes('/');

/** The kinds of the file-system listing asked by an argument's templates ("filepaths", "folders"). */
function templateKinds(arg) {
  const templates = [...asList(arg.template), ...asList(arg.generators).flatMap((g) => (g && typeof g === 'object' ? asList(g.template) : []))];
  const kinds = new Set();
  for (const t of templates) {
    if (t === 'filepaths') kinds.add('file').add('directory');
    else if (t === 'folders') kinds.add('directory');
  }
  return kinds;
}

function filesystemBinding(kinds) {
  return {
    providerId: 'filesystem',
    params: {
      ...(kinds.has('file') ? {} : { kinds: ['directory'] }),
      appendSlashToDirectories: true,
      continueSuggestions: true,
    },
  };
}

function convertArg(raw) {
  if (!raw || typeof raw !== 'object') return {};
  const out = {};
  if (isText(raw.name)) out.name = raw.name;
  if (isText(raw.description)) out.description = raw.description;
  return out;
}

/** One element (root, subcommand or option) in the front end's form; null for one without a name. */
export function convertElement(raw, stats = { filesystem: 0 }) {
  if (typeof raw === 'string') return isText(raw) ? raw : null;
  if (!raw || typeof raw !== 'object') return null;
  const names = asList(raw.name).filter(isText);
  if (names.length === 0) return null;
  const out = { name: names.length === 1 ? names[0] : names };
  if (isText(raw.description)) out.description = raw.description;
  const subcommands = asList(raw.subcommands).map((s) => convertElement(s, stats)).filter((s) => s !== null);
  if (subcommands.length > 0) out.subcommands = subcommands;
  const options = asList(raw.options).map((o) => convertElement(o, stats)).filter((o) => o !== null);
  if (options.length > 0) out.options = options;
  const args = asList(raw.args).filter((a) => a && typeof a === 'object');
  if (args.length > 0) out.args = Array.isArray(raw.args) ? args.map(convertArg) : convertArg(args[0]);
  if (raw.isRepeatable) out.isRepeatable = true;
  const kinds = new Set(args.flatMap((a) => [...templateKinds(a)]));
  if (kinds.size > 0) {
    out.providers = [filesystemBinding(kinds)];
    stats.filesystem++;
  }
  return out;
}

const namesOf = (el) => (typeof el === 'string' ? [el] : asList(el.name));

/** Adds a binding table entry's providers to the element at its path; throws when the path is not in the spec. */
export function applyBinding(spec, entry) {
  let el = spec;
  for (const step of asList(entry.path)) {
    const next = asList(el.subcommands).find((s) => typeof s !== 'string' && namesOf(s).includes(step));
    if (!next) throw new Error(`binding for "${[entry.command, ...asList(entry.path)].join(' ')}": no subcommand "${step}"`);
    el = next;
  }
  if (entry.option !== undefined) {
    const opt = asList(el.options).find((o) => typeof o !== 'string' && namesOf(o).includes(entry.option));
    if (!opt) throw new Error(`binding for "${[entry.command, ...asList(entry.path)].join(' ')}": no option "${entry.option}"`);
    el = opt;
  }
  // a command whose values the collection only offered through a script may not declare them
  if (entry.args !== undefined && el.args === undefined) el.args = entry.args;
  el.providers = [...asList(el.providers), ...asList(entry.providers)];
}

/** The specification of one command: the element's fields plus the root's name forced to the listed name. */
export function convertSpec(raw, name, bindings, stats = { filesystem: 0, bound: 0 }) {
  const spec = convertElement({ ...raw, name }, stats);
  if (!spec || typeof spec === 'string') return null;
  spec.name = name;
  for (const entry of bindings.filter((b) => b.command === name)) {
    applyBinding(spec, entry);
    stats.bound += asList(entry.providers).length;
  }
  return spec;
}

async function importSpec(buildDir, name) {
  const direct = join(buildDir, `${name}.js`);
  const file = existsSync(direct) ? direct : join(buildDir, name, 'index.js');
  const mod = await import(pathToFileURL(file).href);
  let spec = mod.default;
  // a versioned command: its default export picks the file of a version; take the newest
  if (typeof spec === 'function') {
    const picked = await spec('999999.0.0');
    if (!picked || typeof picked.versionedSpecPath !== 'string') return null;
    spec = (await import(pathToFileURL(join(buildDir, `${picked.versionedSpecPath}.js`)).href)).default;
  }
  return spec && typeof spec === 'object' ? spec : null;
}

/** The file name of a command's specification. */
export const fileOf = (name) => `${name}.json`;

/** Converts the collection; returns the files to write (relative path -> text) and the counts. */
export async function convertCollection({ collectionDir, ownSpec, bindings, warn = () => {} }) {
  const buildDir = join(collectionDir, 'build');
  const index = (await import(pathToFileURL(join(buildDir, 'index.js')).href)).default;
  const names = asList(index).filter((n) => typeof n === 'string' && isTopLevel(n) && n !== ownSpec.name);
  const stats = { filesystem: 0, bound: 0, skipped: [] };
  const files = new Map();
  const manifest = [{ name: ownSpec.name, file: fileOf(ownSpec.name), description: ownSpec.description }];
  files.set(`commands/${fileOf(ownSpec.name)}`, JSON.stringify(ownSpec));
  const boundCommands = new Set(bindings.map((b) => b.command));
  for (const name of names) {
    let raw;
    try {
      raw = await importSpec(buildDir, name);
    } catch (e) {
      warn(`${name}: not loaded (${e instanceof Error ? e.message : String(e)})`);
    }
    const spec = raw ? convertSpec(raw, name, bindings, stats) : null;
    if (!spec) {
      stats.skipped.push(name);
      if (boundCommands.has(name)) throw new Error(`"${name}" has bindings but its specification could not be converted`);
      continue;
    }
    manifest.push({ name, file: fileOf(name) });
    files.set(`commands/${fileOf(name)}`, JSON.stringify(spec));
  }
  files.set('manifest.json', JSON.stringify(manifest));
  return { files, manifest, stats, collectionNames: asList(index) };
}

function walkBindings(el, visit) {
  if (!el || typeof el !== 'object') return;
  for (const b of asList(el.providers)) visit(b);
  for (const s of asList(el.subcommands)) walkBindings(s, visit);
  for (const o of asList(el.options)) walkBindings(o, visit);
}

/**
 * The checks of a written folder: every manifest file exists and parses with a name, names are
 * unique, the program's own comes first, no nested name is listed, every `argsRegex` compiles.
 * `topLevel` (the collection's top-level names plus the own one) bounds the names when given.
 */
export function checkCommandSpecs(outDir, { firstName = 'zelto', topLevel } = {}) {
  const problems = [];
  let manifest;
  try {
    manifest = JSON.parse(readFileSync(join(outDir, 'manifest.json'), 'utf8'));
  } catch (e) {
    return [`manifest.json does not parse: ${e instanceof Error ? e.message : String(e)}`];
  }
  if (!Array.isArray(manifest)) return ['manifest.json is not a list'];
  if (manifest[0]?.name !== firstName) problems.push(`the first entry is "${manifest[0]?.name}", not "${firstName}"`);
  const seen = new Set();
  for (const entry of manifest) {
    const name = entry?.name;
    if (!isText(name) || !isText(entry?.file)) {
      problems.push(`an entry without a name and file: ${JSON.stringify(entry)}`);
      continue;
    }
    if (seen.has(name)) problems.push(`"${name}" is listed twice`);
    seen.add(name);
    if (!isTopLevel(name) || (topLevel && !topLevel.has(name))) problems.push(`"${name}" is a nested specification`);
    let spec;
    try {
      spec = JSON.parse(readFileSync(join(outDir, 'commands', entry.file), 'utf8'));
    } catch (e) {
      problems.push(`${entry.file} of "${name}" is missing or does not parse: ${e instanceof Error ? e.message : String(e)}`);
      continue;
    }
    if (!isText(spec?.name)) problems.push(`${entry.file} has no name`);
    walkBindings(spec, (b) => {
      const re = b?.when?.argsRegex;
      if (re === undefined) return;
      try {
        new RegExp(re, 'i');
      } catch (e) {
        problems.push(`${entry.file}: argsRegex ${JSON.stringify(re)} does not compile: ${e instanceof Error ? e.message : String(e)}`);
      }
    });
  }
  return problems;
}

/** Writes the files, leaving unchanged ones alone and removing those no longer produced. */
export async function writeOutput(outDir, files) {
  await mkdir(join(outDir, 'commands'), { recursive: true });
  let written = 0;
  for (const [rel, text] of files) {
    const path = join(outDir, rel);
    let old = null;
    try {
      old = await readFile(path, 'utf8');
    } catch {
      old = null;
    }
    if (old !== text) {
      await writeFile(path, text);
      written++;
    }
  }
  let removed = 0;
  for (const f of await readdir(join(outDir, 'commands'))) {
    if (!files.has(`commands/${f}`)) {
      await rm(join(outDir, 'commands', f));
      removed++;
    }
  }
  return { written, removed };
}

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || argv[i + 1] === undefined) throw new Error(`bad argument ${argv[i]}`);
    out[argv[i].slice(2)] = argv[i + 1];
  }
  for (const k of ['collection', 'own', 'bindings', 'out']) if (!out[k]) throw new Error(`--${k} is required`);
  return out;
}

async function main() {
  const a = parseArgs(process.argv.slice(2));
  const ownSpec = JSON.parse(await readFile(a.own, 'utf8'));
  const bindings = JSON.parse(await readFile(a.bindings, 'utf8'));
  const { files, manifest, stats, collectionNames } = await convertCollection({
    collectionDir: resolve(a.collection), ownSpec, bindings, warn: (m) => console.error(`command-specs: ${m}`),
  });
  const out = resolve(a.out);
  const { written, removed } = await writeOutput(out, files);
  const topLevel = new Set([ownSpec.name, ...collectionNames.filter(isTopLevel)]);
  const problems = checkCommandSpecs(out, { firstName: ownSpec.name, topLevel });
  if (problems.length > 0) {
    for (const p of problems) console.error(`command-specs: ${p}`);
    process.exit(1);
  }
  console.log(`command-specs: ${manifest.length} commands (${stats.skipped.length} skipped), ` +
    `${stats.bound} bound providers, ${stats.filesystem} file-system bindings; ${written} files written, ${removed} removed`);
  if (a.stamp) await writeFile(a.stamp, `${manifest.length}\n`);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  main().catch((e) => {
    console.error(`command-specs: ${e instanceof Error ? e.message : String(e)}`);
    process.exit(1);
  });
}

#!/usr/bin/env node
// Converts the public collection of completion specifications (the npm package of compiled modules,
// one per command) into the front end's JSON completion specifications, and checks the result.
//
//   node tools/convert_command_specs.mjs --collection DIR --own FILE --bindings FILE --out DIR [--stamp FILE] [--report FILE]
//
// DIR of --collection is the package's folder (its build/index.js lists the commands). --own is the
// program's own specification, listed first. --out receives manifest.json and commands/<name>.json;
// the specifications that a subcommand links ("aws/ec2") become files of their own under commands/,
// named by the link and fetched only when a completion walks into that subcommand. Files whose
// content did not change are left untouched, so their compressed copies stay valid, and files no
// longer produced are removed. --report FILE writes the generators that no provider can run, with
// the reason. Runs only at build time: nothing of the package is loaded by the application.
import { mkdir, readFile, readdir, rm, rmdir, writeFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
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

// Outputs fed to a generator's own post-processing to see whether the command-list provider (each
// non-blank line split at tabs, one field the label, one the description) gives the same values:
// unsorted lines, blanks and padding, separators other than tabs, digits, marks that a filter would drop.
const PROBES = [
  'beta gamma\nalpha\n\n  delta  \nx:y/z,w=v;u|t.s\n* marked\nv1.2.3-rc4 (42)\n',
  'one\ttwo three\tfour\nfive\tsix\tseven\n[eight]\t"nine"\t(ten)\n',
];
const probeLines = (text) => text.split('\n').filter((l) => l.trim() !== '');
const fieldsOf = (line) => line.split('\t');

/** Why a generator cannot be run by a provider, in words for the report. */
export const UNBOUND_REASONS = {
  custom: 'computes its values in code of its own',
  template: 'offers a template other than files and folders',
  queryTerm: 'completes only the part of a word after a separator',
  scriptFunction: 'runs a program whose arguments depend on the words typed',
  shellScript: 'runs a shell text or needs an environment of its own',
  splitOn: 'splits the output at another separator than lines',
  structured: 'reads structured output (JSON and the like) or only lines of a form of its own',
  insert: 'inserts a text other than the value it shows',
  lineParts: 'takes another part of each line than a tab field, or filters, reorders or adds values',
  laterValue: 'fills a later value of several, which a binding on its element cannot single out',
  nothing: 'names no program or no way to read its output',
};

/** Calls a collection function with its console output silenced (some log their own failures). */
function quietly(fn) {
  const saved = [console.log, console.error, console.warn];
  console.log = console.error = console.warn = () => {};
  try {
    return fn();
  } finally {
    [console.log, console.error, console.warn] = saved;
  }
}

/** The program and arguments of a generator's script, or the reason why it has none that is fixed. */
function scriptOf(g) {
  let script = g.script;
  if (typeof script === 'function') {
    // a function that gives the same list whatever was typed is a fixed script
    let a;
    let b;
    try {
      a = quietly(() => script(['x', 'y', '']));
      b = quietly(() => script(['p', 'q', 'r', '']));
    } catch {
      return { reason: 'scriptFunction' };
    }
    if (JSON.stringify(a) !== JSON.stringify(b)) return { reason: 'scriptFunction' };
    script = a;
  }
  let words = null;
  if (Array.isArray(script) && script.every((x) => typeof x === 'string')) words = script;
  else if (script && typeof script === 'object' && typeof script.command === 'string'
      && asList(script.args).every((x) => typeof x === 'string') && Object.keys(script.env ?? {}).length === 0) {
    words = [script.command, ...asList(script.args)];
  }
  // "command" is the shell's way past aliases; the runner starts programs without a shell
  if (words?.[0] === 'command') words = words.slice(1);
  return words && words.length > 0 && isText(words[0]) ? { program: words[0], args: words.slice(1) } : { reason: 'shellScript' };
}

/** The values a post-processing gives for an output: trimmed non-blank names with their descriptions. */
function probed(postProcess, output) {
  const results = [['x', ''], ['a', 'b', '']].map((tokens) => quietly(() => postProcess(output, tokens)));
  if (results.some((r) => r && typeof r.then === 'function')) return { reason: 'custom' };
  if (JSON.stringify(results[0]) !== JSON.stringify(results[1])) return { reason: 'lineParts' };
  if (!Array.isArray(results[0])) return { reason: 'structured' };
  const items = [];
  for (const item of results[0]) {
    if (item === null || item === undefined) continue;
    const name = typeof item === 'string' ? item : item && typeof item === 'object' ? item.name : undefined;
    if (typeof name !== 'string') return { reason: 'lineParts' };
    if (!name.trim()) continue;
    if (typeof item === 'object' && item.insertValue !== undefined && item.insertValue !== name) return { reason: 'insert' };
    items.push({ name: name.trim(), description: typeof item === 'object' ? item.description : undefined });
  }
  return { items };
}

/**
 * A prefix that the post-processing removes from each value ("pod/" of "pod/web-1"): one of the
 * texts written in its code that, put before the label field of every probe line, leaves the same
 * values as without it.
 */
function strippedPrefix(postProcess, labelField, plainOuts) {
  const literals = new Set();
  for (const m of postProcess.toString().matchAll(/(["'`])((?:\\.|(?!\1)[^\\\n])*)\1/g)) {
    if (m[2].length >= 2 && !m[2].includes('${') && /^\S+$/.test(m[2]) && !m[2].includes('\\')) literals.add(m[2]);
  }
  for (const prefix of literals) {
    const same = PROBES.every((probe, i) => {
      const prefixed = probeLines(probe).map((l) => {
        const f = fieldsOf(l);
        f[labelField] = prefix + (f[labelField] ?? '').trimStart();
        return f.join('\t');
      }).join('\n');
      let r;
      try {
        r = probed(postProcess, prefixed);
      } catch {
        return false;
      }
      return !r.reason && JSON.stringify(r.items.map((x) => x.name)) === JSON.stringify(plainOuts[i].map((x) => x.name));
    });
    if (same) return prefix;
  }
  return null;
}

/**
 * The command-list binding that runs a generator of the collection, or why none can: a fixed program
 * whose output lines (or one tab field of them) are the values. The generator's own post-processing
 * is run on probe outputs and must give exactly the lines' fields; a description that is the same for
 * every value becomes the item label, else the argument's name.
 */
export function generatorBinding(g, argName) {
  if (!g || typeof g !== 'object') return { reason: 'nothing' };
  if (g.custom) return { reason: 'custom' };
  if (g.script === undefined) return { reason: g.template !== undefined ? 'template' : 'nothing' };
  if (g.getQueryTerm !== undefined || g.trigger !== undefined) return { reason: 'queryTerm' };
  const script = scriptOf(g);
  if (script.reason) return script;
  const params = { program: script.program, args: script.args };
  const itemLabel = isText(argName) ? { itemLabel: argName } : {};
  if (g.postProcess === undefined) {
    if (g.splitOn === undefined) return { reason: 'nothing' };
    return g.splitOn === '\n' ? { binding: { providerId: 'command-list', params: { ...params, ...itemLabel } } } : { reason: 'splitOn' };
  }
  if (typeof g.postProcess !== 'function') return { reason: 'lineParts' };
  const outs = [];
  for (const probe of PROBES) {
    let r;
    try {
      r = probed(g.postProcess, probe);
    } catch {
      return { reason: 'structured' };
    }
    if (r.reason) return r;
    outs.push(r.items);
  }
  if (outs.every((o) => o.length === 0)) return { reason: 'structured' };
  const names = (o) => JSON.stringify(o.map((i) => i.name));
  // the whole line is field 0 of the provider as long as the program prints no tabs
  const fields = [0, 1, 2].filter((f) => PROBES.every((p, i) => names(outs[i]) === JSON.stringify(
    probeLines(p).map((l) => (fieldsOf(l)[f] ?? '').trim()).filter((x) => x))));
  const wholeLine = PROBES.every((p, i) => names(outs[i]) === JSON.stringify(probeLines(p).map((l) => l.trim())));
  const labelField = fields[0] ?? (wholeLine ? 0 : undefined);
  if (labelField === undefined) return { reason: 'lineParts' };
  if (labelField !== 0) params.labelField = labelField;
  const prefix = strippedPrefix(g.postProcess, labelField, outs);
  if (prefix !== null) params.stripLabelPrefix = prefix;
  const descriptions = outs.flat().map((i) => i.description);
  const same = new Set(descriptions).size === 1 && isText(descriptions[0]) ? { itemLabel: descriptions[0] } : null;
  const field = same ? undefined : [0, 1, 2].find((f) => f !== labelField && PROBES.every((p, i) => JSON.stringify(outs[i].map((x) => x.description))
    === JSON.stringify(probeLines(p).filter((l) => (fieldsOf(l)[labelField] ?? '').trim()).map((l) => fieldsOf(l)[f]))));
  if (field !== undefined) params.descriptionField = field;
  return { binding: { providerId: 'command-list', params: { ...params, ...(field !== undefined ? {} : same ?? itemLabel) } } };
}

/** Bindings made from the collection's generators; a binding of the table replaces them on its element. */
const fromGenerators = new WeakSet();

/**
 * One element (root, subcommand or option) in the front end's form; null for one without a name.
 * `stats` gathers the counts, the generators left unbound (with `where`, the command and the path
 * to the element) and the links to other specifications, resolved once every file is converted.
 */
export function convertElement(raw, stats = { filesystem: 0 }, where = []) {
  if (typeof raw === 'string') return isText(raw) ? raw : null;
  if (!raw || typeof raw !== 'object') return null;
  const names = asList(raw.name).filter(isText);
  if (names.length === 0) return null;
  const out = { name: names.length === 1 ? names[0] : names };
  if (isText(raw.description)) out.description = raw.description;
  const here = where.length === 0 ? [names[0]] : where;
  let subcommands = asList(raw.subcommands).map((s) => convertElement(s, stats, [...here, ...asList(s?.name).slice(0, 1)])).filter((s) => s !== null);
  let options = asList(raw.options).map((o) => convertElement(o, stats, [...here, ...asList(o?.name).slice(0, 1)])).filter((o) => o !== null);
  let rawArgs = raw.args;
  if (raw.loadSpec !== undefined) {
    if (isText(raw.loadSpec)) {
      out.loadSpec = raw.loadSpec;
      (stats.links ??= []).push({ element: out, target: raw.loadSpec, where: here });
    } else if (raw.loadSpec && typeof raw.loadSpec === 'object') {
      // a specification given in place: its parts join the subcommand's own
      const inner = convertElement({ ...raw.loadSpec, name: names[0] }, stats, here);
      if (inner && typeof inner === 'object') {
        subcommands = [...subcommands, ...asList(inner.subcommands)];
        options = [...options, ...asList(inner.options)];
        if (rawArgs === undefined) rawArgs = raw.loadSpec.args;
      }
    } else {
      (stats.dynamicLinks ??= []).push(here.join(' '));
    }
  }
  if (subcommands.length > 0) out.subcommands = subcommands;
  if (options.length > 0) out.options = options;
  const args = asList(rawArgs).filter((a) => a && typeof a === 'object');
  if (args.length > 0) out.args = Array.isArray(rawArgs) ? args.map(convertArg) : convertArg(args[0]);
  if (raw.isRepeatable) out.isRepeatable = true;
  const providers = [];
  const kinds = new Set(args.flatMap((a) => [...templateKinds(a)]));
  if (kinds.size > 0) {
    providers.push(filesystemBinding(kinds));
    stats.filesystem++;
  }
  const seen = new Set();
  args.forEach((arg, k) => {
    for (const g of asList(arg.generators)) {
      if (!g || typeof g !== 'object' || (g.script === undefined && !g.custom && templateKinds({ template: g.template }).size > 0)) continue;
      const made = generatorBinding(g, arg.name);
      // the element's values share its bindings, so one made for a later value would show for the first
      const reason = made.reason ?? (k > 0 && !asList(args[0].generators).includes(g) ? 'laterValue' : null);
      if (reason) {
        (stats.unbound ??= []).push({ where: here.join(' '), value: isText(arg.name) ? arg.name : '', reason });
        continue;
      }
      const key = JSON.stringify(made.binding);
      if (seen.has(key)) continue;
      seen.add(key);
      fromGenerators.add(made.binding);
      providers.push(made.binding);
    }
  });
  if (providers.length > 0) out.providers = providers;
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
  el.providers = [...asList(el.providers).filter((p) => !fromGenerators.has(p)), ...asList(entry.providers)];
}

/** The specification of one command: the element's fields plus the root's name forced to the listed name. */
export function convertSpec(raw, name, bindings, stats = { filesystem: 0, bound: 0 }) {
  const spec = convertElement({ ...raw, name }, stats);
  if (!spec || typeof spec === 'string') return null;
  spec.name = name;
  for (const entry of bindings.filter((b) => b.command === name)) applyBinding(spec, entry);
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

/** The file name of a command's specification, relative to commands/ ("aws/ec2" lies in a folder). */
export const fileOf = (name) => `${name}.json`;

/** Every provider binding of a converted element and of the elements below it. */
function walkBindings(el, visit) {
  if (!el || typeof el !== 'object') return;
  for (const b of asList(el.providers)) visit(b);
  for (const s of asList(el.subcommands)) walkBindings(s, visit);
  for (const o of asList(el.options)) walkBindings(o, visit);
}

/**
 * Converts the collection; returns the files to write (relative path -> text) and the counts. The
 * manifest lists the top-level commands; a specification that a subcommand links is converted into a
 * file of its own (and so on for its own links), and the link names that file. A link to a
 * specification that is not in the collection or does not convert is dropped.
 */
export async function convertCollection({ collectionDir, ownSpec, bindings, warn = () => {} }) {
  const buildDir = join(collectionDir, 'build');
  const index = (await import(pathToFileURL(join(buildDir, 'index.js')).href)).default;
  const listed = new Set(asList(index).filter((n) => typeof n === 'string'));
  const names = [...listed].filter((n) => isTopLevel(n) && n !== ownSpec.name);
  const stats = { filesystem: 0, bound: 0, skipped: [], links: [], unbound: [], dynamicLinks: [], brokenLinks: [], linked: 0 };
  const converted = new Map();
  const tried = new Set();
  const boundCommands = new Set(bindings.map((b) => b.command));
  const convert = async (name) => {
    tried.add(name);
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
      return;
    }
    converted.set(name, spec);
  };
  for (const name of names) await convert(name);
  const top = new Set(converted.keys());
  // links found while converting linked files are followed in turn
  for (let i = 0; i < stats.links.length; i++) {
    const { target } = stats.links[i];
    if (!tried.has(target) && target !== ownSpec.name && listed.has(target)) await convert(target);
  }
  for (const link of stats.links) {
    if (converted.has(link.target)) {
      link.element.loadSpec = fileOf(link.target);
    } else {
      delete link.element.loadSpec;
      stats.brokenLinks.push(`${link.where.join(' ')} -> ${link.target}`);
    }
  }
  const files = new Map();
  const manifest = [{ name: ownSpec.name, file: fileOf(ownSpec.name), description: ownSpec.description }];
  files.set(`commands/${fileOf(ownSpec.name)}`, JSON.stringify(ownSpec));
  const byProvider = {};
  for (const [name, spec] of converted) {
    if (top.has(name)) manifest.push({ name, file: fileOf(name) });
    else stats.linked++;
    files.set(`commands/${fileOf(name)}`, JSON.stringify(spec));
    walkBindings(spec, (b) => {
      byProvider[b.providerId] = (byProvider[b.providerId] ?? 0) + 1;
      if (fromGenerators.has(b)) stats.bound++;
    });
  }
  stats.byProvider = byProvider;
  files.set('manifest.json', JSON.stringify(manifest));
  return { files, manifest, stats, collectionNames: asList(index) };
}

/** The linked file of an element, when its text is a plain relative path below commands/. */
const linkedFile = (el) => (typeof el?.loadSpec === 'string' && /^[^/.][^]*\.json$/.test(el.loadSpec) && !el.loadSpec.split('/').includes('..') ? el.loadSpec : null);

function walkLinks(el, visit) {
  if (!el || typeof el !== 'object') return;
  if (el.loadSpec !== undefined) visit(el.loadSpec, linkedFile(el));
  for (const s of asList(el.subcommands)) walkLinks(s, visit);
}

/**
 * The checks of a written folder: every manifest file exists and parses with a name, names are
 * unique, the program's own comes first, no nested name is listed, every link names a file below
 * commands/ that parses with a name (followed through the linked files), every `argsRegex` compiles.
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
  const checked = new Set();
  const check = (file, what) => {
    if (checked.has(file)) return;
    checked.add(file);
    let spec;
    try {
      spec = JSON.parse(readFileSync(join(outDir, 'commands', file), 'utf8'));
    } catch (e) {
      problems.push(`${file} of ${what} is missing or does not parse: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    if (!isText(spec?.name)) problems.push(`${file} has no name`);
    walkBindings(spec, (b) => {
      const re = b?.when?.argsRegex;
      if (re === undefined) return;
      try {
        new RegExp(re, 'i');
      } catch (e) {
        problems.push(`${file}: argsRegex ${JSON.stringify(re)} does not compile: ${e instanceof Error ? e.message : String(e)}`);
      }
    });
    walkLinks(spec, (link, linked) => {
      if (linked === null) problems.push(`${file}: the link ${JSON.stringify(link)} is not a file below commands/`);
      else check(linked, `the link in ${file}`);
    });
  };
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
    check(entry.file, `"${name}"`);
  }
  return problems;
}

/** The files below a folder, as paths relative to it with "/" between the parts. */
async function filesBelow(dir) {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, e.name);
    if (e.isDirectory()) out.push(...(await filesBelow(path)).map((f) => `${e.name}/${f}`));
    else out.push(e.name);
  }
  return out;
}

async function removeEmptyFolders(dir) {
  for (const e of await readdir(dir, { withFileTypes: true })) {
    if (!e.isDirectory()) continue;
    const sub = join(dir, e.name);
    await removeEmptyFolders(sub);
    if ((await readdir(sub)).length === 0) await rmdir(sub);
  }
}

/** Writes the files, leaving unchanged ones alone and removing those (and folders) no longer produced. */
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
      await mkdir(dirname(path), { recursive: true });
      await writeFile(path, text);
      written++;
    }
  }
  let removed = 0;
  const commands = join(outDir, 'commands');
  for (const f of await filesBelow(commands)) {
    if (!files.has(`commands/${f}`)) {
      await rm(join(commands, f));
      removed++;
    }
  }
  await removeEmptyFolders(commands);
  return { written, removed };
}

/** The report of the generators that no provider runs, grouped by reason. */
export function unboundReport(stats) {
  const lines = [];
  const byReason = new Map();
  for (const u of stats.unbound) {
    if (!byReason.has(u.reason)) byReason.set(u.reason, []);
    byReason.get(u.reason).push(u);
  }
  for (const [reason, list] of [...byReason].sort((a, b) => b[1].length - a[1].length)) {
    lines.push(`${list.length} ${UNBOUND_REASONS[reason] ?? reason}:`);
    for (const u of list) lines.push(`  ${u.where}${u.value ? ` <${u.value}>` : ''}`);
  }
  if (stats.dynamicLinks.length > 0) {
    lines.push(`${stats.dynamicLinks.length} links computed from the words typed:`, ...stats.dynamicLinks.map((w) => `  ${w}`));
  }
  if (stats.brokenLinks.length > 0) {
    lines.push(`${stats.brokenLinks.length} links to no specification:`, ...stats.brokenLinks.map((w) => `  ${w}`));
  }
  return `${lines.join('\n')}\n`;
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
  const bindingCounts = Object.entries(stats.byProvider).map(([id, n]) => `${n} ${id}`).join(', ');
  console.log(`command-specs: ${manifest.length} commands and ${stats.linked} linked specifications (${stats.skipped.length} skipped), ` +
    `bindings: ${bindingCounts} (${stats.bound} from the collection's scripts, ${stats.unbound.length} scripts unbound); ` +
    `${written} files written, ${removed} removed`);
  if (a.report) await writeFile(a.report, unboundReport(stats));
  if (a.stamp) await writeFile(a.stamp, `${manifest.length}\n`);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  main().catch((e) => {
    console.error(`command-specs: ${e instanceof Error ? e.message : String(e)}`);
    process.exit(1);
  });
}

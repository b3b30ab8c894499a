// The grammar of each kind of file, each loaded on its own the first time a file of that kind
// is shown, and kept once loaded.
import type { Extension } from '@codemirror/state';
import type { StreamParser } from '@codemirror/language';
import type { LanguageId } from './language-table.js';

type Loader = () => Promise<Extension>;

async function legacy(mode: Promise<StreamParser<unknown>>): Promise<Extension> {
  const [{ StreamLanguage }, parser] = await Promise.all([import('@codemirror/language'), mode]);
  return StreamLanguage.define(parser);
}

const LOADERS: Record<LanguageId, Loader> = {
  typescript: async () => (await import('@codemirror/lang-javascript')).javascript({ typescript: true, jsx: true }),
  javascript: async () => (await import('@codemirror/lang-javascript')).javascript({ jsx: true }),
  python: async () => (await import('@codemirror/lang-python')).python(),
  rust: async () => (await import('@codemirror/lang-rust')).rust(),
  cpp: async () => (await import('@codemirror/lang-cpp')).cpp(),
  java: async () => (await import('@codemirror/lang-java')).java(),
  json: async () => (await import('@codemirror/lang-json')).json(),
  html: async () => (await import('@codemirror/lang-html')).html(),
  css: async () => (await import('@codemirror/lang-css')).css(),
  go: async () => (await import('@codemirror/lang-go')).go(),
  sass: async () => (await import('@codemirror/lang-sass')).sass(),
  yaml: async () => (await import('@codemirror/lang-yaml')).yaml(),
  markdown: async () => (await import('@codemirror/lang-markdown')).markdown(),
  sql: async () => (await import('@codemirror/lang-sql')).sql(),
  php: async () => (await import('@codemirror/lang-php')).php(),
  vue: async () => {
    try {
      return (await import('@codemirror/lang-vue')).vue();
    } catch {
      return (await import('@codemirror/lang-html')).html();
    }
  },
  xml: async () => (await import('@codemirror/lang-xml')).xml(),
  csharp: () => legacy(import('@codemirror/legacy-modes/mode/clike').then((m) => m.csharp)),
  kotlin: () => legacy(import('@codemirror/legacy-modes/mode/clike').then((m) => m.kotlin)),
  scala: () => legacy(import('@codemirror/legacy-modes/mode/clike').then((m) => m.scala)),
  objectiveC: () => legacy(import('@codemirror/legacy-modes/mode/clike').then((m) => m.objectiveC)),
  objectiveCpp: () => legacy(import('@codemirror/legacy-modes/mode/clike').then((m) => m.objectiveCpp)),
  dart: () => legacy(import('@codemirror/legacy-modes/mode/clike').then((m) => m.dart)),
  ruby: () => legacy(import('@codemirror/legacy-modes/mode/ruby').then((m) => m.ruby)),
  lua: () => legacy(import('@codemirror/legacy-modes/mode/lua').then((m) => m.lua)),
  perl: () => legacy(import('@codemirror/legacy-modes/mode/perl').then((m) => m.perl)),
  coffeescript: () => legacy(import('@codemirror/legacy-modes/mode/coffeescript').then((m) => m.coffeeScript)),
  shell: () => legacy(import('@codemirror/legacy-modes/mode/shell').then((m) => m.shell)),
  powershell: () => legacy(import('@codemirror/legacy-modes/mode/powershell').then((m) => m.powerShell)),
  dockerfile: () => legacy(import('@codemirror/legacy-modes/mode/dockerfile').then((m) => m.dockerFile)),
  nginx: () => legacy(import('@codemirror/legacy-modes/mode/nginx').then((m) => m.nginx)),
  toml: () => legacy(import('@codemirror/legacy-modes/mode/toml').then((m) => m.toml)),
  swift: () => legacy(import('@codemirror/legacy-modes/mode/swift').then((m) => m.swift)),
  haskell: () => legacy(import('@codemirror/legacy-modes/mode/haskell').then((m) => m.haskell)),
  r: () => legacy(import('@codemirror/legacy-modes/mode/r').then((m) => m.r)),
  julia: () => legacy(import('@codemirror/legacy-modes/mode/julia').then((m) => m.julia)),
  elm: () => legacy(import('@codemirror/legacy-modes/mode/elm').then((m) => m.elm)),
  clojure: () => legacy(import('@codemirror/legacy-modes/mode/clojure').then((m) => m.clojure)),
  erlang: () => legacy(import('@codemirror/legacy-modes/mode/erlang').then((m) => m.erlang)),
  ocaml: () => legacy(import('@codemirror/legacy-modes/mode/mllike').then((m) => m.oCaml)),
  groovy: () => legacy(import('@codemirror/legacy-modes/mode/groovy').then((m) => m.groovy)),
  crystal: () => legacy(import('@codemirror/legacy-modes/mode/crystal').then((m) => m.crystal)),
  protobuf: () => legacy(import('@codemirror/legacy-modes/mode/protobuf').then((m) => m.protobuf)),
};

const loaded = new Map<LanguageId, Promise<Extension | null>>();

/** The grammar's extension; null when it failed to load. Loaded once per window. */
export function loadLanguage(id: LanguageId): Promise<Extension | null> {
  let pending = loaded.get(id);
  if (!pending) {
    pending = LOADERS[id]().catch(() => null);
    loaded.set(id, pending);
  }
  return pending;
}

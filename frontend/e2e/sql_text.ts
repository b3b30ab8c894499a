// Lets node's require load the `.sql` imports of the front end's sources as text, as the
// application's bundler does. The modules run compiled in the build folder; the texts are read
// beside their sources in ZELTO_FRONTEND_DIR. Import this before any module that imports a text.
import Module from 'node:module';
import { readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';

type Resolve = (request: string, parent: { filename?: string } | undefined, ...rest: unknown[]) => string;
const loader = Module as unknown as {
  _resolveFilename: Resolve;
  _extensions: Record<string, (module: { exports: unknown }, filename: string) => void>;
};

const sources = process.env['ZELTO_FRONTEND_DIR'];
if (!sources) throw new Error('ZELTO_FRONTEND_DIR is not set');
// the compiled tree holds e2e/ and src/ side by side, as the sources do
const compiled = join(__dirname, '..');

const resolve = loader._resolveFilename;
loader._resolveFilename = function (this: unknown, request, parent, ...rest) {
  if (request.endsWith('.sql') && parent?.filename) {
    return join(sources, relative(compiled, dirname(parent.filename)), request);
  }
  return resolve.call(this, request, parent, ...rest);
};
loader._extensions['.sql'] = (module, filename) => {
  module.exports = readFileSync(filename, 'utf8');
};

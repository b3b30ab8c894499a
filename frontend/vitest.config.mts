import { defineConfig } from 'vitest/config';

// The shell-integration scripts and the database migrations are imported as text, as the
// application build's loader does.
const SCRIPT = /\/shell-integration\/scripts\/.*(\.bash|\.zsh|\.ps1|\/\.zshenv|\/\.zprofile)$|\.sql$/;

// Unit tests of the pure logic (files that import no Angular) run in Node.
export default defineConfig({
  plugins: [
    {
      name: 'shell-scripts-as-text',
      enforce: 'pre',
      transform(code, id) {
        if (!SCRIPT.test(id)) return null;
        return { code: `export default ${JSON.stringify(code)};`, map: null };
      },
    },
  ],
  // The ligatures add-on ships only its module build, which Node's resolution by "main" misses.
  resolve: { alias: { '@xterm/addon-ligatures': '@xterm/addon-ligatures/lib/addon-ligatures.mjs' } },
  // The git service's tests read the answers of the real git, recorded from fixture repositories.
  test: { include: ['src/**/*.spec.ts'], environment: 'node', globalSetup: ['vitest-setup/git-fixtures.ts'] },
});

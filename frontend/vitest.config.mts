import { defineConfig } from 'vitest/config';

// Unit tests of the pure logic (files that import no Angular) run in Node.
export default defineConfig({
  test: { include: ['src/**/*.spec.ts'], environment: 'node' },
});

import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { ostrelanUi } from './ostrelan-ui/vite-plugin.js';
import { MONO_ALIASES, MONO_GLYPHS } from './ostrelan-ui/src/icons/kit-glyphs.js';
import { korvelDocumentation } from './documentation/build/vite-plugin.mjs';

// Documentation icons name glyphs of the kit's mono collection; other collections are not checked.
const monoGlyphs = new Set([...Object.values(MONO_GLYPHS).flatMap((group) => Object.keys(group)), ...Object.keys(MONO_ALIASES)]);
const docIconExists = (id: string) => !id.startsWith('ostrelan-mono:') || monoGlyphs.has(id.slice('ostrelan-mono:'.length));

export default defineConfig({
  plugins: [
    ostrelanUi(),
    korvelDocumentation({
      helpSpotsFile: fileURLToPath(new URL('./src/authoring/help-spots.json', import.meta.url)),
      iconExists: docIconExists,
    }),
    sveltekit(),
    svelteTesting(),
  ],
  build: { target: 'es2022', chunkSizeWarningLimit: 4096 },
  test: {
    // The first start-up test of a file loads most of the interface's modules; on a busy machine that
    // alone can pass vitest's 5 s default.
    testTimeout: 20000,
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'framework/**/*.test.ts', 'ostrelan-ui/src/**/*.test.ts', 'vendrix/src/**/*.test.ts'],
    // For every test file: icon chunks from memory (never the network) and animations that end at once.
    setupFiles: ['ostrelan-ui/src/test/setup.ts'],
  },
});

import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';
import { ostrelanUi } from './ostrelan-ui/vite-plugin.js';

export default defineConfig({
  plugins: [ostrelanUi(), sveltekit(), svelteTesting()],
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

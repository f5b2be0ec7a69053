import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit(), svelteTesting()],
  build: { target: 'es2022', chunkSizeWarningLimit: 4096 },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'framework/**/*.test.ts', 'ostrelan-ui/src/**/*.test.ts'],
  },
});

// The catalog and its search; the palette (FormulaPalette.svelte, formula-palette.ts) is imported from its own files.
export * from './formula-catalog.data';
export * from './formula-catalog.search';

// The Grid and Masonry card views and the pieces other tiled views reuse (tile, thumbnail, geometry).
export { default as GridView } from './GridView.svelte';
export { default as MasonryView } from './MasonryView.svelte';
export { default as CardTile } from './CardTile.svelte';
export { default as TileThumbnail } from './TileThumbnail.svelte';
export * from './grid-layout.logic';
export * from './masonry-layout.logic';
export * from './card-options';

// The Gallery view and what the file browser's keys use of it.
export { default as GalleryView } from './GalleryView.svelte';
export { handleGalleryArrowKey, scrollGalleryFilmstripTileIntoView } from './gallery-strip';
export { GALLERY_PLUGIN_ID, GALLERY_SETTINGS, galleryConfigurationItems } from './gallery-options';

// Thumbnail captions, shared by the tiled views.
export { default as ThumbnailCaptions } from './ThumbnailCaptions.svelte';
export * from './captions.logic';
export * from './caption-demand';
export { captionDemandSources, type CaptionPane, type CaptionDemandSources } from './caption-pane';

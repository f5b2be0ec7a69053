// Which surface a destination may show, and how it is presented.
import type { AnyComponent, ExternalComponent, PreviewProvider } from '../types';

export type PreviewDestination = 'module' | 'gallery' | 'page' | 'embed';
export type PreviewPresentation = 'inspection' | 'file';

export function isExternalComponent(c: unknown): c is ExternalComponent {
  return !!c && typeof c === 'object' && typeof (c as ExternalComponent).create === 'function';
}
export function isRenderable(c: unknown): c is AnyComponent | ExternalComponent {
  return typeof c === 'function' || isExternalComponent(c);
}

export function providerSupportsPreviewEmbed(p: PreviewProvider | undefined): boolean {
  return !!p?.surface && p.destinations?.embed === true;
}
export function providerSupportsPageTab(p: PreviewProvider | undefined): boolean {
  return !!p?.surface && p.destinations?.pageTab === true;
}
export function previewSurfaceComponent(p: PreviewProvider | undefined, destination: PreviewDestination): PreviewProvider['surface'] {
  if (!p) return undefined;
  if (destination === 'embed' && !providerSupportsPreviewEmbed(p)) return undefined;
  return p.surface;
}
export function previewPresentation(destination: PreviewDestination, p: PreviewProvider | undefined): PreviewPresentation {
  if (destination === 'page') return 'file';
  if (destination === 'gallery') return providerSupportsPageTab(p) ? 'file' : 'inspection';
  return 'inspection';
}
export const isFileModeHost = (destination: PreviewDestination) => destination === 'page' || destination === 'gallery';
export const surfaceKindFor = (destination: PreviewDestination) => (isFileModeHost(destination) ? 'fullscreen' : 'preview');
export const toolbarKindFor = (destination: PreviewDestination) =>
  destination === 'module' || destination === 'embed' ? 'sidebar' : 'fullscreen';

// What the image toolbar shows for a destination, the current tool and whether editing is allowed.
import type { ImageTool } from './image-session.svelte';

export type ImageToolbarCluster = 'none' | 'view-promote' | 'view-fullscreen' | 'edit-fullscreen';

export interface ImageToolbarContribution {
  cluster: ImageToolbarCluster;
  showEdit: boolean;
  showZoom: boolean;
  showSaveAsCopy: boolean;
}

const NONE: ImageToolbarContribution = { cluster: 'none', showEdit: false, showZoom: false, showSaveAsCopy: false };

export function resolveImageToolbarContribution(destination: string, tool: ImageTool, canEdit: boolean): ImageToolbarContribution {
  if (destination === 'embed') return NONE;
  const fileMode = destination === 'page' || destination === 'gallery';
  if (tool === 'view') {
    if (destination === 'module') return { cluster: 'view-promote', showEdit: canEdit, showZoom: true, showSaveAsCopy: false };
    if (fileMode) return { cluster: 'view-fullscreen', showEdit: canEdit, showZoom: true, showSaveAsCopy: false };
    return NONE;
  }
  if (fileMode) return { cluster: 'edit-fullscreen', showEdit: false, showZoom: false, showSaveAsCopy: true };
  return NONE;
}

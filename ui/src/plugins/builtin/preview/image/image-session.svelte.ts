// The state one image shares between its surface and its toolbar (one per provider and file).
import type { PreviewToolbarEditorState } from '$plugins/host/preview/session-registry';
import { takePendingImageEdit, type PendingImageEditTool } from './image-pending-edit.logic';

export type ImageTool = 'view' | PendingImageEditTool;

export interface ImageEditorControls {
  changeTool(tool: ImageTool): void;
  save(asCopy: boolean): void | Promise<void>;
  cancel(): void | Promise<void>;
  zoomIn(): void;
  zoomOut(): void;
  resetZoom(): void;
}

const noop = () => {};
const NOOP_CONTROLS: ImageEditorControls = { changeTool: noop, save: noop, cancel: noop, zoomIn: noop, zoomOut: noop, resetZoom: noop };

export class ImagePreviewSession {
  currentTool = $state<ImageTool>('view');
  isDirty = $state(false);
  saving = $state(false);
  canEdit = $state(false);
  zoomAtDefault = $state(true);
  zoomAtMin = $state(false);
  zoomAtMax = $state(false);
  pendingFirstTool = $state<PendingImageEditTool | null>(null);
  #controls: ImageEditorControls = NOOP_CONTROLS;

  changeTool = (tool: ImageTool) => this.#controls.changeTool(tool);
  save = (asCopy: boolean) => this.#controls.save(asCopy);
  cancel = () => this.#controls.cancel();
  zoomIn = () => this.#controls.zoomIn();
  zoomOut = () => this.#controls.zoomOut();
  resetZoom = () => this.#controls.resetZoom();

  bindControls(controls: ImageEditorControls): () => void {
    this.#controls = controls;
    return () => {
      if (this.#controls === controls) this.#controls = NOOP_CONTROLS;
    };
  }

  get editor(): PreviewToolbarEditorState | undefined {
    if (this.currentTool === 'view') return undefined;
    return {
      isDirty: this.isDirty,
      saving: this.saving,
      onSave: () => this.save(false),
      onRevert: () => this.cancel(),
      revertLabel: 'Cancel',
      revertTitle: 'Cancel',
      revertIcon: 'mdi:close',
      revertRequiresDirty: false,
      showDirtyIndicator: false,
    } as PreviewToolbarEditorState;
  }

  setPendingFirstTool(tool?: PendingImageEditTool): void {
    this.pendingFirstTool = tool ?? 'annotate';
  }

  consumePendingFirstTool(): PendingImageEditTool | null {
    return takePendingImageEdit(this);
  }

  get retainOnRelease(): boolean {
    return this.isDirty || this.saving;
  }
}

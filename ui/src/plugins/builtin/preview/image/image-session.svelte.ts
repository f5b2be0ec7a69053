// The state one image shares between its surface and its toolbar (one per provider and file).
import { untrack } from 'svelte';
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
  /** Bumps whenever the bound surface changes, so the surfaces know whose state the session shows. */
  bindings = $state(0);
  #bound: { controls: ImageEditorControls; rank: number }[] = [];
  #controls: ImageEditorControls = NOOP_CONTROLS;

  changeTool = (tool: ImageTool) => this.#controls.changeTool(tool);
  save = (asCopy: boolean) => this.#controls.save(asCopy);
  cancel = () => this.#controls.cancel();
  zoomIn = () => this.#controls.zoomIn();
  zoomOut = () => this.#controls.zoomOut();
  resetZoom = () => this.#controls.resetZoom();

  /**
   * Binds a surface's controls. The same file can be shown twice at once (the side panel and a File
   * mode view share the session): the surface of the higher rank (File mode) drives the session, the
   * later one among equals; when it goes, the other takes over again.
   */
  bindControls(controls: ImageEditorControls, rank = 0): () => void {
    const entry = { controls, rank };
    this.#bound.push(entry);
    this.#pick();
    return () => {
      this.#bound = this.#bound.filter((b) => b !== entry);
      this.#pick();
    };
  }

  /** Whether these controls are the ones the session forwards to (their surface publishes). */
  drives(controls: ImageEditorControls): boolean {
    return this.#controls === controls;
  }

  #pick(): void {
    let best: { controls: ImageEditorControls; rank: number } | null = null;
    for (const b of this.#bound) if (!best || b.rank >= best.rank) best = b;
    this.#controls = best?.controls ?? NOOP_CONTROLS;
    untrack(() => this.bindings++);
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

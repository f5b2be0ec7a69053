// Dragging files inside the window with the pointer (not the web view's own drag events): the
// service follows the pointer, finds the drop target under it once per animation frame, draws the
// ghost, hands the drag to the system at the window's edge and takes it back when it returns, and
// carries out the drop with the conflict dialog and the native copy and move commands.
import {
  affectedFolders,
  canDropInto,
  destinationOf,
  DRAG_HOVER_OPEN_DELAY,
  DRAG_THRESHOLD,
  HANDOFF_GRACE_MS,
  isInProtectedBundle,
  operationMessage,
  sameTarget,
  WINDOW_DROP_SWALLOW_MS,
  WINDOW_EXIT_MARGIN,
  type DraggedEntry,
  type DragOperation,
  type DropTarget,
} from './drop-target.logic';

export type { DragOperation, DropTarget, DraggedEntry } from './drop-target.logic';

export interface DragFileEntry extends DraggedEntry {
  [key: string]: unknown;
}

export interface DragFileOperation {
  source: string;
  destination: string;
  success: boolean;
  error?: string | null;
}

export type ConflictChoice = 'replace' | 'skip' | 'rename';

/** What the service uses of the window. */
export interface DragDropHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** The current folder of a tab's pane, or null. */
  tabFolder(tabId: string): string | null;
  switchToTab(tabId: string): void;
  /** Roots of shown Workspace Folders with portable storage. */
  portableRoots(): string[];
  /** The protected-folder warning; true when the user chose to go on. */
  protectedFolderWarning(): Promise<boolean>;
  openConflictDialog(names: string[], operation: DragOperation): Promise<ConflictChoice | null>;
  updateMovedPaths?(moves: Array<{ source: string; destination: string }>): unknown;
  relocateHeaderPreferences?(from: string, to: string): unknown;
  refreshFolders(paths: string[]): unknown;
  /** Starts the system drag of the files; resolves once it has started. */
  startOsDrag(paths: string[], image: string): Promise<void>;
  /** The path of the default drag image. */
  dragIconPath(): Promise<string>;
  isImageFile(name: string): boolean;
  hideTooltips?(): void;
  isMac?: boolean;
  /**
   * Runs before a copy or move: null abandons the drop; the answer runs with the results afterwards
   * (workspace values that travel with the files).
   */
  beforeTransfer?(
    sources: string[],
    destDir: string,
    operation: 'copy' | 'move',
  ): Promise<((results: DragFileOperation[]) => Promise<void>) | null>;
}

export type WindowDragEvent =
  | { kind: 'enter' | 'over'; position?: { x: number; y: number } }
  | { kind: 'drop'; position?: { x: number; y: number }; paths?: string[] }
  | { kind: 'leave' };

interface DragSource {
  paneId: string;
  entries: DragFileEntry[];
}

type PointerListener = (x: number, y: number) => void;

export class DragDropService {
  isDragging = $state(false);
  source: DragSource | null = $state.raw(null);
  operation: DragOperation = $state('move');
  hoveredTarget: DropTarget | null = $state.raw(null);
  isOperating = $state(false);
  operationMessage = $state('');
  grabbedFile: DragFileEntry | null = $state.raw(null);
  ghostPosition: { x: number; y: number } | null = $state.raw(null);
  isOsHandoff = $state(false);
  draggedElement: HTMLElement | null = null;

  host: DragDropHost | null = null;
  #startX = 0;
  #startY = 0;
  #thresholdMet = false;
  #listening = false;
  #handoffSettled = false;
  #swallowUntil = 0;
  #tabTimer: ReturnType<typeof setTimeout> | null = null;
  #tabTimerId: string | null = null;
  #pending: { x: number; y: number } | null = null;
  #frame: number | null = null;
  #listeners = new Set<PointerListener>();
  #protectedAcknowledged = false;
  #released = false;
  #dragIcon: string | null = null;

  get platform(): 'mac' | 'other' {
    return this.host?.isMac ? 'mac' : 'other';
  }
  get draggedFiles(): DragFileEntry[] {
    return this.source?.entries ?? [];
  }
  get fileCount(): number {
    return this.draggedFiles.length;
  }
  get sourcePaneId(): string | null {
    return this.source?.paneId ?? null;
  }

  onDragPointer(listener: PointerListener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  isCopyModifier(event: { altKey?: boolean; ctrlKey?: boolean } | null | undefined): boolean {
    if (!event) return false;
    return this.host?.isMac ? !!event.altKey : !!event.ctrlKey;
  }

  updateOperation(event: { altKey?: boolean; ctrlKey?: boolean }): void {
    this.operation = this.isCopyModifier(event) ? 'copy' : 'move';
  }

  // --- starting ------------------------------------------------------------------------------------

  prepareFileDrag(
    paneId: string,
    entries: DragFileEntry[],
    element: HTMLElement,
    event: PointerEvent | MouseEvent,
    grabbed?: DragFileEntry,
  ): boolean {
    if (event.button !== 0 || entries.length === 0) return false;
    const roots = this.host?.portableRoots() ?? [];
    if (!this.#protectedAcknowledged && entries.some((e) => isInProtectedBundle(e.path, roots))) {
      void this.host?.protectedFolderWarning().then((go) => {
        if (go) this.#protectedAcknowledged = true;
      });
      return false;
    }
    this.host?.hideTooltips?.();
    this.source = { paneId, entries };
    this.grabbedFile = grabbed ?? entries[0];
    this.updateOperation(event);
    this.draggedElement = element;
    this.#startX = event.clientX;
    this.#startY = event.clientY;
    this.#thresholdMet = false;
    this.#released = false;
    this.#attach();
    return true;
  }

  #attach(): void {
    if (this.#listening || typeof window === 'undefined') return;
    this.#listening = true;
    window.addEventListener('pointermove', this.#onMove, true);
    window.addEventListener('pointerup', this.#onRelease, true);
    window.addEventListener('mouseup', this.#onRelease, true);
    window.addEventListener('pointercancel', this.#onRelease, true);
    document.addEventListener('selectstart', this.#noSelect, true);
    window.addEventListener('keydown', this.#onEscape, true);
  }

  #noSelect = (e: Event): void => e.preventDefault();

  /** Escape ends a drag inside the window without a drop. */
  #onEscape = (e: KeyboardEvent): void => {
    if (e.key !== 'Escape' || !this.source) return;
    e.preventDefault();
    e.stopPropagation();
    this.cancelDrag();
  };

  #detach(): void {
    if (!this.#listening || typeof window === 'undefined') return;
    this.#listening = false;
    window.removeEventListener('pointermove', this.#onMove, true);
    window.removeEventListener('pointerup', this.#onRelease, true);
    window.removeEventListener('mouseup', this.#onRelease, true);
    window.removeEventListener('pointercancel', this.#onRelease, true);
    document.removeEventListener('selectstart', this.#noSelect, true);
    window.removeEventListener('keydown', this.#onEscape, true);
  }

  #onMove = (event: PointerEvent): void => {
    if (!this.source) return;
    if (!this.#thresholdMet) {
      if (Math.hypot(event.clientX - this.#startX, event.clientY - this.#startY) < DRAG_THRESHOLD) return;
      this.#thresholdMet = true;
      this.isDragging = true;
      window.getSelection?.()?.removeAllRanges();
      this.draggedElement?.classList.add('file-dragging');
      document.body.classList.add('file-drag-active');
    }
    this.ghostPosition = { x: event.clientX, y: event.clientY };
    for (const l of this.#listeners) l(event.clientX, event.clientY);
    this.updateOperation(event);
    const w = window.innerWidth;
    const h = window.innerHeight;
    const x = event.clientX;
    const y = event.clientY;
    if (x < WINDOW_EXIT_MARGIN || y < WINDOW_EXIT_MARGIN || x > w - WINDOW_EXIT_MARGIN || y > h - WINDOW_EXIT_MARGIN) {
      void this.#handOff();
      return;
    }
    this.#pending = { x, y };
    if (this.#frame === null) {
      this.#frame = requestAnimationFrame(() => {
        this.#frame = null;
        this.#flushPending();
      });
    }
  };

  #flushPending(): void {
    const p = this.#pending;
    this.#pending = null;
    if (p) this.updateHoveredTarget(this.targetAt(p.x, p.y));
  }

  #onRelease = (event: Event): void => {
    if (this.#released) return;
    if (event.type !== 'pointercancel' && (event as MouseEvent).button !== 0) return;
    this.#released = true;
    this.#detach();
    if (this.#frame !== null) {
      cancelAnimationFrame(this.#frame);
      this.#frame = null;
    }
    this.#flushPending();
    if (!this.#thresholdMet) {
      this.cancelDrag();
      return;
    }
    this.#swallowNextClick();
    if (this.hoveredTarget && this.canDropOn(this.hoveredTarget)) void this.executeDrop();
    else this.cancelDrag();
  };

  #swallowNextClick(): void {
    const swallow = (e: Event) => {
      e.stopPropagation();
      e.preventDefault();
      window.removeEventListener('click', swallow, true);
    };
    window.addEventListener('click', swallow, true);
    setTimeout(() => window.removeEventListener('click', swallow, true), 400);
  }

  // --- targets -------------------------------------------------------------------------------------

  /** The first acceptable drop target among the elements under the point, topmost first. */
  targetAt(x: number, y: number): DropTarget | null {
    const elements = typeof document.elementsFromPoint === 'function' ? document.elementsFromPoint(x, y) : [];
    for (const el of elements) {
      for (const { target, element } of candidatesOf(el)) {
        if (target.type === 'tab') this.startTabHoverTimer(target.tabId);
        if (this.canDropOn(target)) {
          this.#candidateElement = element;
          return target;
        }
      }
    }
    this.#candidateElement = null;
    this.clearTabHoverTimer();
    return null;
  }

  updateHoveredTarget(target: DropTarget | null): void {
    if (sameTarget(this.hoveredTarget, target)) return;
    this.hoveredTarget = target;
    this.#markHovered(target ? this.#candidateElement : null);
    if (!target || target.type !== 'tab') this.clearTabHoverTimer();
  }

  #candidateElement: Element | null = null;
  #hoveredElement: Element | null = null;

  /**
   * The hovered destination wears the drop highlight, whichever view drew it; a pane's listing draws
   * its own (a layer over the whole listing) when the drop goes to its folder.
   */
  #markHovered(element: Element | null): void {
    if (element && this.hoveredTarget?.type === 'pane-background') element = null;
    if (this.#hoveredElement === element) return;
    this.#hoveredElement?.classList.remove(DROP_HIGHLIGHT_CLASS);
    this.#hoveredElement = element;
    element?.classList.add(DROP_HIGHLIGHT_CLASS);
  }

  destinationOf(target: DropTarget): string | null {
    return destinationOf(target, (id) => this.host?.tabFolder(id) ?? null);
  }

  canDropOn(target: DropTarget | null): boolean {
    if (!target || !this.source) return false;
    return canDropInto(this.source.entries, this.destinationOf(target), this.operation, this.host?.portableRoots() ?? []);
  }

  startTabHoverTimer(tabId: string, delay = DRAG_HOVER_OPEN_DELAY): void {
    if (this.#tabTimer) clearTimeout(this.#tabTimer);
    this.#tabTimerId = tabId;
    this.#tabTimer = setTimeout(() => {
      this.#tabTimer = null;
      if (this.isDragging && this.#tabTimerId === tabId) this.host?.switchToTab(tabId);
    }, delay);
  }

  clearTabHoverTimer(): void {
    if (this.#tabTimer) clearTimeout(this.#tabTimer);
    this.#tabTimer = null;
    this.#tabTimerId = null;
  }

  // --- the drop ------------------------------------------------------------------------------------

  async checkConflicts(destination: string): Promise<string[]> {
    if (!this.host || !this.source) return [];
    const names = await this.host.invoke<string[]>('check_conflicts_cmd', {
      sources: this.source.entries.map((e) => e.path),
      destDir: destination,
    });
    return Array.isArray(names) ? names : [];
  }

  async executeDrop(): Promise<DragFileOperation[] | null> {
    const host = this.host;
    const source = this.source;
    const target = this.hoveredTarget;
    const dest = target ? this.destinationOf(target) : null;
    if (!host || !source || !target || !dest || !this.canDropOn(target)) {
      this.cancelDrag();
      return null;
    }
    const operation = this.operation;
    const sources = source.entries.map((e) => e.path);
    const folders = new Set(source.entries.filter((e) => e.is_dir).map((e) => e.path));
    try {
      const names = await this.checkConflicts(dest);
      let resolution: ConflictChoice = 'rename';
      if (names.length > 0) {
        const choice = await host.openConflictDialog(names, operation);
        if (!choice) return null;
        resolution = choice;
      }
      const finish = host.beforeTransfer ? await host.beforeTransfer(sources, dest, operation === 'copy' ? 'copy' : 'move') : undefined;
      if (finish === null) return null;
      this.isOperating = true;
      this.operationMessage = operationMessage(operation, sources.length);
      const args = { sources, destDir: dest, conflictResolution: resolution };
      let results: DragFileOperation[];
      if (operation === 'copy') {
        results = await host.invoke<DragFileOperation[]>('copy_files_cmd', args);
        await finish?.(Array.isArray(results) ? results : []);
      } else {
        results = await host.invoke<DragFileOperation[]>('move_files_cmd', args);
        await finish?.(Array.isArray(results) ? results : []);
        const moved = (results ?? []).filter((r) => r.success && !r.error);
        try {
          await host.updateMovedPaths?.(moved.map((r) => ({ source: r.source, destination: r.destination })));
        } catch {
          // the favourites catch up on their own
        }
        for (const r of moved) {
          if (!folders.has(r.source)) continue;
          try {
            await host.relocateHeaderPreferences?.(r.source, r.destination);
          } catch {
            // the header keeps its old preferences
          }
        }
      }
      try {
        await host.refreshFolders(affectedFolders(sources, dest));
      } catch {
        // the watchers show the change as well
      }
      return Array.isArray(results) ? results : [];
    } catch {
      return null;
    } finally {
      this.isOperating = false;
      this.operationMessage = '';
      this.cancelDrag();
    }
  }

  // --- the system's drag ---------------------------------------------------------------------------

  async #handOff(): Promise<void> {
    if (this.isOsHandoff) return;
    const entries = this.draggedFiles;
    if (entries.length === 0 || !this.host) {
      this.cancelDrag();
      return;
    }
    this.#detach();
    if (this.#frame !== null) {
      cancelAnimationFrame(this.#frame);
      this.#frame = null;
    }
    this.isOsHandoff = true;
    this.#handoffSettled = false;
    window.addEventListener('keydown', this.#onKey, true);
    window.addEventListener('keyup', this.#onKey, true);
    const image = await this.#dragImage(entries);
    try {
      await this.host.startOsDrag(
        entries.map((e) => e.path),
        image,
      );
    } catch {
      if (!this.#handoffSettled) this.cancelDrag();
    }
  }

  async #dragImage(entries: DragFileEntry[]): Promise<string> {
    const img = entries.find((e) => !e.is_dir && this.host!.isImageFile(e.name));
    if (img) return img.path;
    if (this.#dragIcon !== null) return this.#dragIcon;
    try {
      this.#dragIcon = await this.host!.dragIconPath();
      return this.#dragIcon;
    } catch {
      return '';
    }
  }

  #onKey = (event: KeyboardEvent): void => {
    this.updateOperation(event);
  };

  /** The end of a system drag: "Cancel"/"Cancelled" or where the items went. */
  osDragEnded(result: string): void {
    if (!this.isOsHandoff) return;
    this.#swallowUntil = Date.now() + WINDOW_DROP_SWALLOW_MS;
    if (result === 'Cancel' || result === 'Cancelled') {
      if (!this.#handoffSettled) this.cancelDrag();
      return;
    }
    setTimeout(() => {
      if (this.isOsHandoff && !this.#handoffSettled) this.cancelDrag();
    }, HANDOFF_GRACE_MS);
  }

  /** True when a window drag event belongs to a drag this window handed to the system. */
  handleWindowDragDrop(event: WindowDragEvent): boolean {
    if (!this.isOsHandoff) return Date.now() < this.#swallowUntil;
    if (event.kind === 'leave') {
      this.isDragging = false;
      this.hoveredTarget = null;
      this.#markHovered(null);
      this.clearTabHoverTimer();
      document.body.classList.remove('file-drag-active');
      for (const l of this.#listeners) l(-1, -1);
      return true;
    }
    const ratio = typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
    const x = (event.position?.x ?? -1) / ratio;
    const y = (event.position?.y ?? -1) / ratio;
    if (event.kind === 'drop') this.#swallowUntil = Date.now() + WINDOW_DROP_SWALLOW_MS;
    this.isDragging = true;
    document.body.classList.add('file-drag-active');
    this.ghostPosition = { x, y };
    for (const l of this.#listeners) l(x, y);
    this.updateHoveredTarget(this.targetAt(x, y));
    if (event.kind === 'drop') {
      this.#handoffSettled = true;
      this.#swallowNextClick();
      if (this.hoveredTarget && this.canDropOn(this.hoveredTarget)) void this.executeDrop();
      else this.cancelDrag();
    }
    return true;
  }

  cancelDrag(): void {
    this.#detach();
    if (typeof window !== 'undefined') {
      window.removeEventListener('keydown', this.#onKey, true);
      window.removeEventListener('keyup', this.#onKey, true);
    }
    if (this.#frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(this.#frame);
    this.#frame = null;
    this.#pending = null;
    this.draggedElement?.classList.remove('file-dragging');
    if (typeof document !== 'undefined') document.body.classList.remove('file-drag-active');
    this.isDragging = false;
    this.source = null;
    this.grabbedFile = null;
    this.hoveredTarget = null;
    this.#markHovered(null);
    this.draggedElement = null;
    this.#thresholdMet = false;
    this.isOsHandoff = false;
    this.ghostPosition = null;
    this.clearTabHoverTimer();
    this.host?.hideTooltips?.();
  }
}

/** The class a valid drop destination wears while hovered. */
export const DROP_HIGHLIGHT_CLASS = 'kor-file-drop-highlight';

/**
 * The drop targets an element (or its nearest marked ancestors) stands for, in trial order, with the
 * element that shows each. A folder item is marked with "data-drop-folder", or is a listing row of
 * kind "folder" with its path inside a pane's drop area.
 */
export function candidatesOf(el: Element): Array<{ target: DropTarget; element: Element }> {
  const out: Array<{ target: DropTarget; element: Element }> = [];
  const paneArea = el.closest('[data-pane-drop-target]');
  let folder = el.closest('[data-drop-folder]');
  let folderPath = folder?.getAttribute('data-drop-folder') ?? '';
  if (!folder && paneArea) {
    const row = el.closest('[data-kind="folder"][data-path]');
    if (row && paneArea.contains(row) && row.getAttribute('data-parent-entry') === null) {
      folder = row;
      folderPath = row.getAttribute('data-path') ?? '';
    }
  }
  if (folder) {
    const paneId = folder.closest('[data-pane-id]')?.getAttribute('data-pane-id') ?? '';
    out.push({ target: { type: 'folder', path: folderPath, paneId }, element: folder });
  }
  if (paneArea)
    out.push({
      target: {
        type: 'pane-background',
        paneId: paneArea.getAttribute('data-pane-id') ?? '',
        path: paneArea.getAttribute('data-pane-drop-target') ?? '',
      },
      element: paneArea,
    });
  const nav = el.closest('[data-nav-drop-target]');
  if (nav) out.push({ target: { type: 'navigator', path: nav.getAttribute('data-nav-drop-target') ?? '' }, element: nav });
  const tab = el.closest('[data-tab-drop-target]');
  if (tab) out.push({ target: { type: 'tab', tabId: tab.getAttribute('data-tab-drop-target') ?? '' }, element: tab });
  const crumb = el.closest('[data-breadcrumb-drop]');
  if (crumb) out.push({ target: { type: 'breadcrumb', path: crumb.getAttribute('data-breadcrumb-drop') ?? '' }, element: crumb });
  return out;
}

/** The window's one drag-and-drop service. */
export const dragDropService = new DragDropService();

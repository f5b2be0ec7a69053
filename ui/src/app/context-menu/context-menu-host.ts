// The one open explorer context menu, reachable from code that must close it (a drag starting, a
// dialog opening). The ready shell hands it the context-menu overlay once the window is ready.

export interface ContextMenuHostApi {
  close(): void;
}

let api: ContextMenuHostApi | null = null;

export const contextMenuHost = {
  initialize(overlay: ContextMenuHostApi | null): void {
    api = overlay;
  },
  /** Closes the open context menu: true; false when not initialised (callers close their own panel). */
  close(): boolean {
    if (!api) return false;
    api.close();
    return true;
  },
};

// The calling window: control of the window this page runs in, and the close request that reaches
// the page before the window goes.
import { currentLabel, invoke } from './core';
import { listen, type UnlistenFn } from './event';

export const CLOSE_REQUESTED = 'korvel://close-requested';

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export class KorvelWindow {
  constructor(readonly label: string) {}

  minimize(): Promise<void> {
    return invoke('plugin:window|minimize', { label: this.label });
  }
  toggleMaximize(): Promise<void> {
    return invoke('plugin:window|toggle_maximize', { label: this.label });
  }
  isMaximized(): Promise<boolean> {
    return invoke('plugin:window|is_maximized', { label: this.label });
  }
  isFocused(): Promise<boolean> {
    return invoke('plugin:window|is_focused', { label: this.label });
  }
  setFullscreen(fullscreen: boolean): Promise<void> {
    return invoke('plugin:window|set_fullscreen', { label: this.label, value: fullscreen });
  }
  startDragging(): Promise<void> {
    return invoke('plugin:window|start_dragging', { label: this.label });
  }
  /** Asks the window to close; the page's close-requested handlers run first. */
  close(): Promise<void> {
    return invoke('plugin:window|close', { label: this.label });
  }
  /** Closes the window at once, without asking the page. */
  destroy(): Promise<void> {
    return invoke('plugin:window|destroy', { label: this.label });
  }
  scaleFactor(): Promise<number> {
    return invoke('plugin:window|scale_factor', { label: this.label });
  }
  title(): Promise<string> {
    return invoke('plugin:window|title', { label: this.label });
  }
  /**
   * The colour scheme of every window ("light", "dark", or null for the desktop's own: the native
   * menus and dialogs and the pages' prefers-color-scheme follow it) and this window's background and
   * text colours, which its frame, its menu bar and its first paint take.
   */
  setTheme(theme: 'light' | 'dark' | null, colors: { background?: string; foreground?: string } = {}): Promise<void> {
    return invoke('plugin:window|set_theme', {
      label: this.label,
      theme,
      background: colors.background ?? null,
      foreground: colors.foreground ?? null,
    });
  }
  /** Zooms the window's web view (1 is 100 %). */
  setZoom(value: number): Promise<void> {
    return invoke('plugin:webview|set_webview_zoom', { label: this.label, value });
  }

  /**
   * Runs `handler` when the window is asked to close. The window closes after the handler's promise
   * settles unless the handler called `preventDefault()`.
   */
  async onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return listen(CLOSE_REQUESTED, async () => {
      let prevented = false;
      const ev: CloseRequestedEvent = {
        preventDefault: () => {
          prevented = true;
        },
        isPreventDefault: () => prevented,
      };
      try {
        await handler(ev);
      } finally {
        if (!prevented) await this.destroy();
      }
    });
  }
}

export function getCurrentWindow(): KorvelWindow {
  return new KorvelWindow(currentLabel());
}

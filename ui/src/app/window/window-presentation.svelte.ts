// How this window presents itself: its shell kind and whether its panels are drawn transparent.
import { invoke } from '$framework';
import { peekCore } from '../core/core.svelte';
import type { CoreShell } from '../core/types';
import { resolveCoreShell, shellFromPathname } from '../shell/shell';

export const WINDOW_TRANSPARENCY_ATTRIBUTE = 'data-window-transparency';

class WindowPresentation {
  #shell = $state<CoreShell>(shellFromPathname(typeof location !== 'undefined' ? location.pathname : '/'));

  get shell(): CoreShell {
    return this.#shell;
  }

  get hasTransparencyCapability(): boolean {
    return this.#shell === 'main' || this.#shell === 'settings';
  }

  get isTransparent(): boolean {
    const enabled = peekCore()?.config.windowTransparencyEnabled ?? false;
    return enabled && this.hasTransparencyCapability;
  }

  setShell(shell: CoreShell): void {
    this.#shell = shell;
    this.applyRootMarker();
  }

  async resolveShell(): Promise<void> {
    this.setShell(await resolveCoreShell());
  }

  applyRootMarker(): void {
    if (typeof document === 'undefined') return;
    document.documentElement.setAttribute(WINDOW_TRANSPARENCY_ATTRIBUTE, this.isTransparent ? 'on' : 'off');
  }

  async applyNativePreference(): Promise<void> {
    const enabled = peekCore()?.config.windowTransparencyEnabled ?? false;
    try {
      await invoke('apply_window_transparency_cmd', { enabled });
    } catch {
      // outside the desktop shell, or a window without the effect
    }
  }

  async applyPreference(): Promise<void> {
    this.applyRootMarker();
    await this.applyNativePreference();
  }
}

export const windowPresentation = new WindowPresentation();

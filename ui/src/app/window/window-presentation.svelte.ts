// How this window presents itself: its shell kind and whether its panels are drawn transparent.
import { invoke } from '$framework';
import type { CoreShell } from '../core/types';
import { resolveCoreShell, shellFromPathname } from '../shell/shell';

export const WINDOW_TRANSPARENCY_ATTRIBUTE = 'data-window-transparency';

/** Where the window's transparency preference is read: its configuration. */
export interface TransparencySource {
  readonly windowTransparencyEnabled: boolean;
}

class WindowPresentation {
  #shell = $state<CoreShell>(shellFromPathname(typeof location !== 'undefined' ? location.pathname : '/'));
  #config = $state.raw<TransparencySource | null>(null);

  /** The window's Core hands over its configuration when it is made (null: none, transparency off). */
  bindConfig(config: TransparencySource | null): void {
    this.#config = config;
  }

  get shell(): CoreShell {
    return this.#shell;
  }

  get hasTransparencyCapability(): boolean {
    return this.#shell === 'main' || this.#shell === 'settings';
  }

  get isTransparent(): boolean {
    const enabled = this.#config?.windowTransparencyEnabled ?? false;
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
    const enabled = this.#config?.windowTransparencyEnabled ?? false;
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

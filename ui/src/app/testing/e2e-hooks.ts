// Entry points for the end-to-end tests of the real window, installed only while a WebDriver session
// drives the page (navigator.webdriver), once the features' pieces they open have loaded. They open the
// same menus and dialogs a user opens.
import type { Overlays } from 'ostrelan-ui';
import { getCore } from '$app_core/core/core.svelte';
import { e2ePieces } from './e2e-pieces';
import E2eCodeEditorDialog from './E2eCodeEditorDialog.svelte';
import E2eDataTableDialog from './E2eDataTableDialog.svelte';

export async function installE2eHooks(overlays: Overlays): Promise<void> {
  const buildLayoutIdentityMenuItem = await e2ePieces().layoutIdentityMenuItem();
  (window as unknown as Record<string, unknown>).__korvelE2E = {
    openLayoutIdentityMenu(x: number, y: number) {
      const id = getCore().layouts.activeLayoutId;
      overlays.contextMenu.open([buildLayoutIdentityMenuItem(id)], x, y, { ariaLabel: 'Layout menu' });
      return id;
    },
    activeLayout() {
      const l = getCore().layouts.activeLayout;
      return l ? { id: l.id, name: l.name, icon: l.icon ?? null } : null;
    },
    openCodeEditor(value: string, language: string) {
      (window as unknown as Record<string, unknown>).__korvelE2ECodeResult = overlays.modal.open(E2eCodeEditorDialog, { value, language });
    },
    openDataTable(count: number) {
      void overlays.modal.open(E2eDataTableDialog, { count });
    },
    /** Brings a dock module forward (what choosing it in a dock's panel menu does). */
    revealModule(type: string, position?: 'left' | 'right' | 'bottom') {
      return getCore().modules.revealModule(type, { position })?.id ?? null;
    },
  };
}

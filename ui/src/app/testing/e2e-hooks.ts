// Entry points for the end-to-end tests of the real window, installed only while a WebDriver session
// drives the page (navigator.webdriver), once the features' pieces they open have loaded. They open the
// same menus and dialogs a user opens. The test dialogs' code (a code editor, a data table) loads when a
// test first opens one, so a driven window holds no more code than the user's until then.
import type { Overlays } from 'ostrelan-ui';
import { getCore } from '$app_core/core/core.svelte';
import { e2ePieces } from './e2e-pieces';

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
      (window as unknown as Record<string, unknown>).__korvelE2ECodeResult = import('./E2eCodeEditorDialog.svelte').then((m) =>
        overlays.modal.open(m.default, { value, language }),
      );
    },
    openDataTable(count: number) {
      void import('./E2eDataTableDialog.svelte').then((m) => overlays.modal.open(m.default, { count }));
    },
    /** Brings a dock module forward (what choosing it in a dock's panel menu does). */
    revealModule(type: string, position?: 'left' | 'right' | 'bottom') {
      return getCore().modules.revealModule(type, { position })?.id ?? null;
    },
  };
}

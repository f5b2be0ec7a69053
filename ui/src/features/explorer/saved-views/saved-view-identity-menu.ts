// The identity row of a saved view pill's menu, as a custom menu item that mounts its editor.
import { createRawSnippet, mount, unmount } from 'svelte';
import type { MenuItem } from 'ostrelan-ui';
import SavedViewIdentityMenuItem from './SavedViewIdentityMenuItem.svelte';

type IdentityPane = {
  readonly savedViews: readonly { id: string; name: string; icon?: string | null }[];
  updateSavedViewIdentity(id: string, patch: { name?: string; icon?: string | null }): Promise<boolean>;
};

export const SAVED_VIEW_IDENTITY_MENU_ID = 'saved-view:identity';

export function buildSavedViewIdentityMenuItem(pane: IdentityPane, viewId: string, fallbackIcon: string): MenuItem {
  const render = createRawSnippet(() => ({
    render: () => '<div class="kor-saved-view-identity-row"></div>',
    setup(node: Element) {
      const row = mount(SavedViewIdentityMenuItem, { target: node, props: { pane, viewId, fallbackIcon } });
      return () => void unmount(row);
    },
  }));
  return { type: 'custom', id: SAVED_VIEW_IDENTITY_MENU_ID, ariaLabel: 'Saved view identity', render: render as never };
}

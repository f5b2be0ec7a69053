// The "Edit Favorite" / "Edit Favorite Group" menu items: a submenu whose one custom row mounts the
// identity editor.
import { createRawSnippet, mount, unmount } from 'svelte';
import type { MenuItem } from 'ostrelan-ui';
import type { FavoritesManager } from './favorites-manager.svelte';
import FavoriteIdentityEditor from './FavoriteIdentityEditor.svelte';

export function buildFavoriteIdentityMenuItem(favorites: FavoritesManager, itemId: string, group: boolean): MenuItem {
  const render = createRawSnippet(() => ({
    render: () => '<div class="favorite-identity-menu-row"></div>',
    setup(node: Element) {
      const editor = mount(FavoriteIdentityEditor, { target: node, props: { favorites, itemId } });
      return () => void unmount(editor);
    },
  }));
  return {
    type: 'submenu',
    id: group ? 'edit-favorite-group' : 'edit-favorite',
    label: group ? 'Edit Favorite Group' : 'Edit Favorite',
    icon: 'mdi:pencil-outline',
    items: [
      {
        type: 'custom',
        id: group ? 'edit-favorite-group-editor' : 'edit-favorite-editor',
        ariaLabel: group ? 'Favorite group identity' : 'Favorite identity',
        render,
      },
    ],
  };
}

// The "Edit Layout" menu item: a submenu whose one custom row mounts the Layout's identity editor.
import { createRawSnippet, mount, unmount } from 'svelte';
import type { MenuItem } from 'ostrelan-ui';
import { SystemIcons } from 'ostrelan-ui/icons';
import type { LayoutIdentityTarget } from './layout-identity-editor.svelte';
import LayoutIdentityEditor from './LayoutIdentityEditor.svelte';

export function buildLayoutIdentityMenuItem(layoutId: string, layouts?: LayoutIdentityTarget): MenuItem {
  const render = createRawSnippet(() => ({
    render: () => '<div class="layout-identity-menu-row"></div>',
    setup(node: Element) {
      const editor = mount(LayoutIdentityEditor, { target: node, props: { layoutId, layouts } });
      return () => void unmount(editor);
    },
  }));
  return {
    type: 'submenu',
    id: 'edit-layout',
    label: 'Edit Layout',
    icon: SystemIcons.edit,
    items: [{ type: 'custom', id: 'edit-layout-editor', ariaLabel: 'Layout identity', render }],
  };
}

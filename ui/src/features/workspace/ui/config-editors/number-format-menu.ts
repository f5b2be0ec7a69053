// The "Custom…" entry of a number property's "Display as" menu, for menus built from items.
import { createRawSnippet, mount, unmount, type Snippet } from 'svelte';
import type { MenuCustomRenderArgs, MenuSubmenuItem } from 'ostrelan-ui';
import type { ConfigEditorManager } from './manager';
import NumberDisplayAsCustomMenuItem from './NumberDisplayAsCustomMenuItem.svelte';

/**
 * The "Custom…" submenu of a property's "Display as" menu: it holds the custom prefix and suffix
 * editor, and closing the editor closes the menu panel.
 */
export function customNumberDisplayAsSubmenu(manager: ConfigEditorManager, propertyId: string, onclose?: () => void): MenuSubmenuItem {
  const render = createRawSnippet<[MenuCustomRenderArgs]>((args) => ({
    render: () => '<div class="kor-number-custom-menu-item"></div>',
    setup: (element) => {
      const component = mount(NumberDisplayAsCustomMenuItem, {
        target: element,
        props: {
          propertyId,
          manager,
          onclose: () => {
            args().closePanel();
            onclose?.();
          },
        },
      });
      return () => void unmount(component);
    },
  })) as Snippet<[MenuCustomRenderArgs]>;
  return {
    type: 'submenu',
    id: 'display-as-custom',
    label: 'Custom…',
    items: [{ type: 'custom', id: 'display-as-custom-editor', ariaLabel: 'Custom number format', render }],
  };
}

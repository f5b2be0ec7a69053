import type { Snippet } from 'svelte';

export interface MenuActionItem {
  type?: 'action';
  id: string;
  label: string;
  description?: string;
  icon?: string;
  shortcut?: string;
  selected?: boolean;
  danger?: boolean;
  disabled?: boolean;
  preventClose?: boolean;
  action?: () => void | Promise<void>;
}

export interface MenuBooleanItem {
  type: 'boolean';
  id: string;
  label: string;
  icon?: string;
  value: boolean;
  onchange: (next: boolean) => void | Promise<void>;
  disabled?: boolean;
  preventClose?: boolean;
}

export interface MenuSubmenuItem {
  type: 'submenu';
  id: string;
  label: string;
  icon?: string;
  disabled?: boolean;
  items: MenuItem[];
}

export interface MenuGroupItem {
  type: 'group';
  disabled?: boolean;
  items: (MenuActionItem | MenuBooleanItem | MenuSeparatorItem)[];
}

export type SubmenuIntent = 'pointer' | 'keyboard';

export interface MenuCustomRenderArgs {
  openSubmenu: (item: MenuSubmenuItem, trigger: HTMLElement, intent?: SubmenuIntent) => void;
  closePanel: () => void;
}

export interface MenuCustomItem {
  type: 'custom';
  id: string;
  ariaLabel?: string;
  disabled?: boolean;
  render: Snippet<[MenuCustomRenderArgs]>;
}

export interface MenuSeparatorItem {
  type: 'separator';
}

export interface MenuLabelItem {
  type: 'label';
  label: string;
}

export type MenuItem =
  MenuActionItem | MenuBooleanItem | MenuSubmenuItem | MenuGroupItem | MenuCustomItem | MenuSeparatorItem | MenuLabelItem;

export type MenuItemsSource = MenuItem[] | (() => MenuItem[]);

export function kindOf(item: MenuItem): 'action' | 'boolean' | 'submenu' | 'group' | 'custom' | 'separator' | 'label' {
  return item.type ?? 'action';
}

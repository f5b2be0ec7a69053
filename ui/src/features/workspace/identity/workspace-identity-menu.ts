// "Edit Workspace Folder": a submenu whose one custom row mounts the identity editor of a folder.
import { createRawSnippet, mount, unmount } from 'svelte';
import type { MenuItem } from 'ostrelan-ui';
import type { WorkspaceIdentityEditorHost } from './workspace-identity-editor.svelte';
import WorkspaceFolderIdentityEditor from './WorkspaceFolderIdentityEditor.svelte';

export function buildWorkspaceFolderIdentityMenuItem(path: string, host: WorkspaceIdentityEditorHost): MenuItem {
  const render = createRawSnippet(() => ({
    render: () => '<div class="workspace-identity-menu-row"></div>',
    setup(node: Element) {
      const editor = mount(WorkspaceFolderIdentityEditor, { target: node, props: { path, host } });
      return () => void unmount(editor);
    },
  }));
  return {
    type: 'submenu',
    id: 'edit-workspace',
    label: 'Edit Workspace Folder',
    icon: 'mdi:pencil-outline',
    items: [{ type: 'custom', id: 'edit-workspace-editor', ariaLabel: 'Workspace Folder identity', render }],
  };
}

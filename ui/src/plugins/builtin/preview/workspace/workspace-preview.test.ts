import { describe, expect, it } from 'vitest';
import { PreviewRegistry } from '$plugins/host/preview-registry.svelte';
import type { PreviewProvider } from '$plugins/host/types';
import { gitFolderPlugin } from '../git-folder';
import { workspaceFolderPreviewPlugin } from '.';
import { workspacePreviewSummary } from './workspace-preview.logic';

describe('Workspace Folder preview', () => {
  it('takes Workspace Folders before the Git preview and leaves other folders to it', () => {
    const registry = new PreviewRegistry();
    for (const p of [...gitFolderPlugin.providers, ...workspaceFolderPreviewPlugin.providers]) registry.register(p as PreviewProvider);
    const dir = { name: 'w', path: '/w', is_dir: true, category: 'folder' };
    expect(registry.getProviderForFile({ ...dir, is_workspace: true })?.id).toBe('korvel.workspace-folder.preview');
    expect(registry.getProviderForFile({ ...dir, is_workspace: false })?.id).toBe('korvel.git-folder.preview');
  });

  it.each([
    [
      'a named schema',
      { name: ' Plans ', icon: 'mdi:star', properties: [{}, {}], savedViews: [{}] },
      { displayName: 'Plans', icon: 'mdi:star', properties: 2, savedViews: 1, folderName: 'w' },
    ],
    [
      'a schema without views or name',
      { properties: [] },
      { displayName: 'w', icon: 'mdi:folder-table', properties: 0, savedViews: 0, folderName: null },
    ],
    ['no schema', null, { displayName: 'w', icon: 'mdi:folder-table', properties: 0, savedViews: 0, folderName: null }],
  ])('summarises %s', (_what, schema, expected) => {
    expect(workspacePreviewSummary('w', schema)).toMatchObject(expected);
  });
});

// The four app-wide listing switches of the General options panel.
import type { MenuBooleanItem } from 'ostrelan-ui';

/** What the switches read and write of the configuration. */
export interface ListingSettings {
  showHiddenFiles: boolean;
  showParentDirectory: boolean;
  showFileExtensions: boolean;
  foldersFirst: boolean;
  setShowHiddenFiles(v: boolean): unknown;
  setShowParentDirectory(v: boolean): unknown;
  setShowFileExtensions(v: boolean): unknown;
  setFoldersFirst(v: boolean): unknown;
}

export function getExplorerListingConfigurationItems(s: ListingSettings): (MenuBooleanItem & { type: 'boolean' })[] {
  return [
    {
      type: 'boolean',
      id: 'show-hidden-files',
      label: 'Show Hidden Files',
      icon: 'material-symbols:visibility-outline',
      value: s.showHiddenFiles === true,
      onchange: async (v) => {
        await s.setShowHiddenFiles(v);
      },
    },
    {
      type: 'boolean',
      id: 'show-parent-directory',
      label: 'Show Parent Directory',
      icon: 'material-symbols:drive-folder-upload-outline',
      value: s.showParentDirectory === true,
      onchange: async (v) => {
        await s.setShowParentDirectory(v);
      },
    },
    {
      type: 'boolean',
      id: 'show-file-extensions',
      label: 'Show File Extensions',
      icon: 'material-symbols:text-snippet-outline',
      value: s.showFileExtensions !== false,
      onchange: async (v) => {
        await s.setShowFileExtensions(v);
      },
    },
    {
      type: 'boolean',
      id: 'folders-first',
      label: 'Folders First',
      icon: 'material-symbols:folder-outline',
      value: s.foldersFirst !== false,
      onchange: async (v) => {
        await s.setFoldersFirst(v);
      },
    },
  ];
}

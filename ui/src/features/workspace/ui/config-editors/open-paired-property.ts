// Opens a property of another Workspace Folder: a folder tab at the folder whose pane shows that
// property's configuration.
export type OpenPairedProperty = (folderPath: string, propertyId: string) => Promise<void> | void;

interface PaneLike {
  panels?: { openConfigurePropertyView?(propertyId: string): void };
}

export const openPairedPropertyInFolderTab: OpenPairedProperty = async (folderPath, propertyId) => {
  const { getCore } = await import('$app_core/core/core.svelte');
  const tab = (await getCore().openFolderTab(folderPath)) as { pane?: PaneLike } | undefined;
  tab?.pane?.panels?.openConfigurePropertyView?.(propertyId);
};

// Opens the folder picker; answers the chosen folder, or undefined when cancelled.
import { getModalManager } from 'ostrelan-ui';
import FolderPickerModal from './FolderPickerModal.svelte';

export async function pickFolder(options: { title?: string; initialPath?: string } = {}): Promise<string | undefined> {
  const result = await getModalManager().open<string>(FolderPickerModal, { ...options }, { closeOnBackdrop: false });
  return typeof result === 'string' && result !== '' ? result : undefined;
}

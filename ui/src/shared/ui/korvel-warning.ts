// Asks before protected Workspace Folder data is moved. Backdrop clicks are ignored; Escape (or any
// other dismissal) counts as cancel.
import { getModalManager } from 'ostrelan-ui';
import KorvelWarningModal from './KorvelWarningModal.svelte';

export async function confirmProtectedFolderMove(): Promise<boolean> {
  const answer = await getModalManager().open<boolean>(KorvelWarningModal, {}, { closeOnBackdrop: false, closeOnEscape: true });
  return answer === true;
}

// What happens when the active Layout cannot be saved at a moment that needs it saved (closing the
// window, leaving the Layout): the user retries, discards the unsaved centre changes or returns.
import { errorText } from '$framework/errors';

import { getModalManager } from 'ostrelan-ui';
import type { LayoutSaveFailureAction } from './layout-manager.svelte';
import LayoutSaveFailureModal from './LayoutSaveFailureModal.svelte';

/** Asks the user; closing the dialog any other way answers "return". */
export async function promptLayoutSaveFailure(error: unknown): Promise<LayoutSaveFailureAction> {
  const answer = await getModalManager().open<LayoutSaveFailureAction>(
    LayoutSaveFailureModal,
    { message: errorText(error) },
    { closeOnBackdrop: false },
  );
  return answer === 'retry' || answer === 'discard' ? answer : 'return';
}

export interface FlushableLayouts {
  flush(): Promise<void>;
  discardPendingChanges(): void;
}

/**
 * Saves the active Layout before the window closes. True when it may close: the save succeeded, or
 * the user chose to discard the changes; false when the user returns to the window.
 */
export async function flushLayoutsBeforeClose(
  layouts: FlushableLayouts,
  prompt: (error: unknown) => Promise<LayoutSaveFailureAction> = promptLayoutSaveFailure,
): Promise<boolean> {
  for (;;) {
    try {
      await layouts.flush();
      return true;
    } catch (error) {
      const action = await prompt(error);
      if (action === 'retry') continue;
      if (action === 'discard') {
        layouts.discardPendingChanges();
        return true;
      }
      return false;
    }
  }
}

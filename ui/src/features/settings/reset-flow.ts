// Resetting all user data: a typed "RESET", a danger confirmation, the reset, then a restart.
import type { AlertOptions, ConfirmOptions, PromptOptions } from 'ostrelan-ui';

export interface ResetHost {
  prompt(o: PromptOptions): Promise<string | undefined>;
  confirm(o: ConfirmOptions): Promise<boolean>;
  alert(o: AlertOptions): Promise<void>;
  reset(): Promise<unknown>;
  restart(): Promise<unknown>;
}

/** True when the reset ran (and the restart was asked for). */
export async function runResetFlow(host: ResetHost, messageOf: (e: unknown) => string): Promise<boolean> {
  const typed = await host.prompt({
    title: 'Type RESET to continue',
    message:
      'This deletes the application-owned data under the Korvel Home folder: settings, session state, plugins, themes and the application databases. Portable .korvel data inside Workspace Folders and the operating system’s caches are not touched.',
    placeholder: 'RESET',
    confirmLabel: 'Continue',
    cancelLabel: 'Cancel',
  });
  if (typed !== 'RESET') return false;
  const sure = await host.confirm({
    title: 'Reset all user data?',
    message:
      'Korvel Home will be permanently deleted and recreated. Portable Workspace Folder data remains in place.\n\nKorvel will restart after the reset completes.',
    confirmLabel: 'Reset and continue',
    cancelLabel: 'Cancel',
    danger: true,
  });
  if (!sure) return false;
  try {
    await host.reset();
    await host.restart();
    return true;
  } catch (err) {
    await host.alert({ title: 'Reset failed', message: messageOf(err), confirmLabel: 'OK' });
    return false;
  }
}

// Renaming in place: the name field's selection, its keys, and the rename itself (the command, then
// the pane's refresh and the rename events).
import { errorText } from '$framework/errors';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { renameSelectionEnd } from './details-format';

export const INVALID_NAME_MESSAGE = 'Invalid characters in filename';
const INVALID_NAME = /[<>:"/\\|?*]/;

/** On the next frame: focus the field and select the name without its extension (files) or whole. */
export function selectNameText(input: HTMLInputElement, isDir: boolean): void {
  requestAnimationFrame(() => {
    input.focus();
    input.setSelectionRange(0, renameSelectionEnd(input.value, isDir));
  });
}

/** Enter confirms with the value, Escape cancels; both are consumed. Other keys stay in the field. */
export function handleRenameKeydown(event: KeyboardEvent, value: string, confirm: (value: string) => void, cancel: () => void): void {
  if (event.key === 'Enter') {
    event.preventDefault();
    event.stopPropagation();
    confirm(value);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    cancel();
  } else {
    // Keys typed into the field never reach the listing's shortcuts.
    event.stopPropagation();
  }
}

/**
 * The name field lost focus: commits the value, unless the whole window lost focus (another window
 * came to the front). Then the edit stays open and the field has the focus again when the window
 * comes back.
 */
export function handleRenameBlur(value: string, confirm: (value: string) => void): void {
  if (typeof document !== 'undefined' && !document.hasFocus()) return;
  confirm(value);
}

export interface RenameHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  refresh(): Promise<void> | void;
  renamed?(entry: FileEntry, oldPath: string, newPath: string): void;
}

export type RenameOutcome = { ok: true; newPath: string | null } | { ok: false; error: string };

/** A blank or unchanged name succeeds without a call; forbidden characters fail before it. */
export async function performRename(host: RenameHost, entry: FileEntry, newName: string): Promise<RenameOutcome> {
  const name = newName.trim();
  if (name === '' || name === entry.name) return { ok: true, newPath: null };
  if (INVALID_NAME.test(name)) return { ok: false, error: INVALID_NAME_MESSAGE };
  let newPath: string;
  try {
    newPath = await host.invoke<string>('rename_path_cmd', { path: entry.path, newName: name });
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  host.renamed?.(entry, entry.path, newPath);
  await host.refresh();
  return { ok: true, newPath };
}

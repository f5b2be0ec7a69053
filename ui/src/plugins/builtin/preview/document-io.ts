// What the document controllers share: the size limit of editing, line-end normalisation, the file's
// folder, the "core.file.saved" announcement, the guarded writes and how a failed read is told apart
// from a missing file.
import { errorText } from '$framework/errors';
import { invoke } from '$framework';
import { getEventManager } from '$app_core/events/event-manager';

/** Files up to this size are edited in place; bigger ones are never read by the editors. */
export const MAX_EDITABLE_SIZE = 1024 * 1024;

export const normalizeLineEnds = (text: string) => text.replace(/\r\n?/g, '\n');

export function parentFolder(path: string): string {
  const sep = path.includes('\\') ? '\\' : '/';
  const i = path.lastIndexOf(sep);
  if (i < 0) return '';
  return i === 0 ? sep : path.slice(0, i);
}

export function fileNameOf(path: string): string {
  const sep = path.includes('\\') ? '\\' : '/';
  return path.split(sep).filter(Boolean).pop() ?? '';
}

/** Only "not found" (of the file or of a folder on its way) is a missing file; any other failed read is not. */
export function isNotFoundError(err: unknown): boolean {
  return /No such file or directory|Not a directory/.test(errorText(err));
}

export function emitFileSaved(path: string): void {
  try {
    getEventManager().emit('core.file.saved', { path });
  } catch (err) {
    console.warn('core.file.saved could not be announced', err);
  }
}

export interface TextSnapshot {
  content: string;
  revision: string;
}

export type GuardedWriteResult = { status: 'saved'; revision: string } | { status: 'conflict'; actual_revision: string | null };

/** The file's text and the revision of exactly those bytes. */
export const readTextSnapshot = (path: string) => invoke<TextSnapshot>('read_plugin_text_file_cmd', { path });

/**
 * Writes while the file still has `expectedRevision`; with `null` only where no file exists (a
 * create-only write); with `overwrite` whatever is there.
 */
export const guardedTextWrite = (path: string, content: string, expectedRevision: string | null, overwrite = false) =>
  invoke<GuardedWriteResult>('write_plugin_text_file_cmd', { path, content, expectedRevision, overwrite });

/** A size as the editors show it: bytes below 1 KiB, then KB, then MB, one decimal. */
export function formatEditorSize(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export const tooLargeLine = (size: number) => `${formatEditorSize(size)} exceeds the ${formatEditorSize(MAX_EDITABLE_SIZE)} limit`;

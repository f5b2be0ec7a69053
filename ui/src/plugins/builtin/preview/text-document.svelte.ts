// The documents that save on request (text, HTML, NFO, SVG): the loaded text, its revision on disk,
// and a save that writes only while the file still has that revision, so that an outside change is
// never overwritten silently. A refused save keeps the text and says why; the user then reloads,
// overwrites, or (when the file went away) recreates it with a create-only write.
import { errorText } from '$framework/errors';
import type { PluginFileEntry } from '$plugins/host/types';
import type { PreviewToolbarEditorState } from '$plugins/host/preview/session-registry';
import { MAX_EDITABLE_SIZE, emitFileSaved, guardedTextWrite, normalizeLineEnds, readTextSnapshot, type TextSnapshot } from './document-io';

export const FILE_CONFLICT_MESSAGE = 'The file changed outside Korvel.';
export const FILE_MISSING_MESSAGE = 'The file was moved or deleted outside Korvel.';

export type SaveRefusal = 'conflict' | 'missing';

export class EditableTextDocument {
  file = $state<PluginFileEntry | null>(null);
  content = $state('');
  originalContent = $state('');
  error = $state<string | null>(null);
  loading = $state(false);
  saving = $state(false);
  /** Why the last save was refused, until the user resolves it. */
  refusal = $state<SaveRefusal | null>(null);
  protected revision: string | null = null;
  protected generation = 0;

  constructor(file: PluginFileEntry | null) {
    this.file = file;
  }

  get path(): string {
    return this.file?.path ?? '';
  }
  get isDirty(): boolean {
    return this.content !== this.originalContent;
  }
  get isTooLarge(): boolean {
    return typeof this.file?.size === 'number' && this.file.size > MAX_EDITABLE_SIZE;
  }
  /** Whether a save may happen at all (the NFO document refuses for code page 437 text). */
  get canSave(): boolean {
    return true;
  }
  get retainOnRelease(): boolean {
    return this.isDirty || this.saving;
  }
  get editor(): PreviewToolbarEditorState | undefined {
    return { isDirty: this.isDirty, saving: this.saving, onSave: () => this.save(), onRevert: () => this.revert(), dirtyLabel: 'Unsaved' };
  }

  /** Reads the file's text and revision; the subclasses that decode bytes override it. */
  protected read(path: string): Promise<TextSnapshot> {
    return readTextSnapshot(path);
  }

  /** Steps 1 and 3 to 5 of a load: the caller decided that the file is to be read. */
  protected async readIntoDocument(): Promise<boolean> {
    const file = this.file;
    if (!file) return false;
    const gen = ++this.generation;
    this.loading = true;
    this.error = null;
    try {
      const snap = await this.read(file.path);
      if (gen !== this.generation) return false;
      const text = normalizeLineEnds(snap.content);
      this.content = text;
      this.originalContent = text;
      this.revision = snap.revision;
      this.refusal = null;
      return true;
    } catch (err) {
      if (gen === this.generation) this.error = errorText(err);
      return false;
    } finally {
      if (gen === this.generation) this.loading = false;
    }
  }

  async load(): Promise<void> {
    this.content = '';
    this.originalContent = '';
    if (this.isTooLarge) {
      ++this.generation;
      this.loading = false;
      this.error = null;
      return;
    }
    await this.readIntoDocument();
  }

  setContent(text: string): void {
    this.content = text;
  }

  protected afterSave(): void {}

  async save(options: { overwrite?: boolean; createOnly?: boolean } = {}): Promise<boolean> {
    if (this.saving || !this.file || !this.canSave) return false;
    if (!this.isDirty && !options.overwrite && !options.createOnly) return true;
    const path = this.file.path;
    const content = this.content;
    this.saving = true;
    this.error = null;
    try {
      const expected = options.createOnly ? null : this.revision;
      const r = await guardedTextWrite(path, content, expected, options.overwrite === true);
      if (r.status === 'conflict') {
        // Without a revision the write was create-only: a file is there after all.
        this.refusal = r.actual_revision === null && expected !== null ? 'missing' : 'conflict';
        this.error = this.refusal === 'missing' ? FILE_MISSING_MESSAGE : FILE_CONFLICT_MESSAGE;
        return false;
      }
      this.revision = r.revision;
      this.originalContent = content;
      this.refusal = null;
      this.afterSave();
      emitFileSaved(path);
      return true;
    } catch (err) {
      this.error = errorText(err);
      return false;
    } finally {
      this.saving = false;
    }
  }

  overwrite(): Promise<boolean> {
    return this.save({ overwrite: true });
  }
  recreate(): Promise<boolean> {
    return this.save({ createOnly: true });
  }
  /** Drops the unsaved text and reads the file as it now is. */
  async reloadFromDisk(): Promise<void> {
    this.refusal = null;
    await this.readIntoDocument();
  }

  revert(): void {
    this.content = this.originalContent;
  }

  relocate(_oldPath: string, newPath: string): void {
    if (!this.file) return;
    this.file = { ...this.file, path: newPath, name: newPath.split('/').filter(Boolean).pop() ?? this.file.name };
  }
}

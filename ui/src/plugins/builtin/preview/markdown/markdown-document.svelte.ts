// Markdown documents: one controller per file path for the whole run, holding the text, the disk
// revision it was read or last written at, and its autosave. The registry watches the documents'
// folders and checks the open documents of a folder that changed on disk.
import { errorText } from '$framework/errors';
import { invoke, listen } from '$framework';
import type { PluginFileEntry } from '$plugins/host/types';
import type { PreviewToolbarEditorState } from '$plugins/host/preview/session-registry';
import type { AutosaveAttemptResult } from '../autosave/autosave-coordinator.svelte';
import {
  AutosavedDocumentSet,
  AutosavedTextDocument,
  type AutosaveBlockedDocument,
  type DraftEditorHandle,
} from '../autosave/autosaved-document.svelte';
import {
  MAX_EDITABLE_SIZE,
  emitFileSaved,
  fileNameOf,
  guardedTextWrite,
  isNotFoundError,
  normalizeLineEnds,
  parentFolder,
} from '../document-io';

export const MAX_EDITABLE_MARKDOWN_SIZE = MAX_EDITABLE_SIZE;
export const MARKDOWN_MISSING_MESSAGE = 'The markdown file was moved or deleted outside Korvel.';
export const MARKDOWN_CONFLICT_MESSAGE = 'The markdown file changed outside Korvel.';
export const MARKDOWN_UNAVAILABLE_MESSAGE = 'Markdown file is unavailable.';
export const MARKDOWN_UNREADABLE_PREFIX = 'The markdown file cannot be read: ';

export type MarkdownEditorHandle = DraftEditorHandle;
export type { AutosaveBlockedDocument } from '../autosave/autosaved-document.svelte';

type AutosaveResult = { status: 'saved'; revision: string } | { status: 'conflict'; actual_revision: string } | { status: 'missing' };

export class MarkdownDocumentController extends AutosavedTextDocument {
  previewMode = $state<'editor' | 'raw'>('editor');
  file = $state<PluginFileEntry | null>(null);
  readonly #registry: MarkdownDocumentRegistry | null;

  constructor(registry: MarkdownDocumentRegistry | null = null) {
    super();
    this.#registry = registry;
  }

  protected announceSaved(): void {
    if (this.file) emitFileSaved(this.file.path);
  }

  get filePath(): string {
    return this.file?.path ?? '';
  }
  get label(): string {
    return this.file?.name || this.filePath;
  }
  get retainOnRelease(): boolean {
    return this.isDirty || this.saving || this.hasPendingAutosave;
  }
  get editor(): PreviewToolbarEditorState {
    return { isDirty: this.isDirty, autosave: true, saving: this.saving, onSave: () => this.save(), onFinalize: () => this.finalize() };
  }

  async load(file: PluginFileEntry): Promise<void> {
    this.file = file;
    const gen = this.beginLoad();
    this.previewMode = 'editor';
    if (typeof file.size === 'number' && file.size > MAX_EDITABLE_MARKDOWN_SIZE) {
      this.loading = false;
      return;
    }
    await this.readStored(gen, () => invoke<{ content: string; revision: string }>('read_markdown_file_cmd', { path: file.path }));
  }

  async reloadFromDisk(): Promise<void> {
    if (this.file) await this.load(this.file);
  }

  protected async write(source: string): Promise<AutosaveAttemptResult<string>> {
    if (!this.file) return { status: 'error', message: MARKDOWN_UNAVAILABLE_MESSAGE };
    const r = await invoke<AutosaveResult>('autosave_markdown_file_cmd', {
      path: this.file.path,
      content: source,
      expectedRevision: this.revision,
      force: false,
    });
    if (r.status === 'saved') return { status: 'saved', value: r.revision };
    if (r.status === 'missing') return { status: 'missing', message: MARKDOWN_MISSING_MESSAGE };
    return { status: 'conflict', message: MARKDOWN_CONFLICT_MESSAGE };
  }

  #adoptWritten(content: string, revision: string): void {
    this.revision = revision;
    this.originalContent = content;
    this.coordinator.reset();
    if (this.file) emitFileSaved(this.file.path);
  }

  /** Writes the editor's text over whatever the file now holds. */
  async overwriteConflict(): Promise<boolean> {
    if (!this.file) return false;
    this.prepareActiveEditor();
    const content = this.content;
    try {
      const r = await invoke<AutosaveResult>('autosave_markdown_file_cmd', {
        path: this.file.path,
        content,
        expectedRevision: this.revision,
        force: true,
      });
      if (r.status !== 'saved') return false;
      this.#adoptWritten(content, r.revision);
      return true;
    } catch (err) {
      console.error('Overwrite failed', err);
      return false;
    }
  }

  /**
   * Writes the editor's text to the path only where no file is: a file that is there again (or one
   * that exists but could not be read) is never overwritten; it turns the pause into a conflict.
   */
  async recreateMissingFile(): Promise<boolean> {
    if (!this.file) return false;
    this.prepareActiveEditor();
    const content = this.content;
    try {
      const r = await guardedTextWrite(this.file.path, content, null);
      if (r.status !== 'saved') {
        this.coordinator.pause('conflict', MARKDOWN_CONFLICT_MESSAGE);
        return false;
      }
      this.#adoptWritten(content, r.revision);
      return true;
    } catch (err) {
      console.error('Recreate failed', err);
      return false;
    }
  }

  async checkExternalChange(): Promise<void> {
    if (!this.file || this.loading) return;
    // The document's own replacement is reported by the folder watch too: let it publish its revision.
    if (this.coordinator.saving) await this.coordinator.flush();
    const file = this.file;
    let read: { content: string; revision: string };
    try {
      read = await invoke<{ content: string; revision: string }>('read_markdown_file_cmd', { path: file.path });
    } catch (err) {
      if (this.file !== file) return;
      // Only a file that is gone is missing; one that cannot be read (permissions, not UTF-8) stays
      // there and must not be recreated over.
      if (isNotFoundError(err)) this.coordinator.pause('missing', MARKDOWN_MISSING_MESSAGE);
      else this.coordinator.pause('error', MARKDOWN_UNREADABLE_PREFIX + errorText(err));
      return;
    }
    if (this.file !== file || read.revision === this.revision) return;
    if (!this.isDirty && !this.coordinator.isPending && !this.hasActiveDraft()) {
      const text = normalizeLineEnds(read.content);
      this.content = text;
      this.originalContent = text;
      this.revision = read.revision;
      this.coordinator.reset();
      return;
    }
    this.coordinator.pause('conflict', MARKDOWN_CONFLICT_MESSAGE);
  }

  relocatePath(newPath: string): void {
    if (!this.file) return;
    const name = newPath.includes('\\') ? newPath.split('\\').filter(Boolean).pop() : newPath.split('/').filter(Boolean).pop();
    this.file = { ...this.file, path: newPath, name: name ?? this.file.name };
  }

  /** The preview session's relocation hook. */
  relocate(oldPath: string, newPath: string): void {
    if (this.#registry) this.#registry.relocate(oldPath, newPath);
    else if (this.filePath === oldPath) this.relocatePath(newPath);
  }

  blockedDocument(): AutosaveBlockedDocument | null {
    const reason = this.coordinator.pauseReason;
    const message = this.coordinator.error;
    if (!reason || !message) return null;
    return { kind: 'markdown', path: this.filePath, label: this.label, reason, message };
  }
}

export interface MarkdownRegistryHost {
  watch(path: string): Promise<unknown>;
  unwatch(path: string): Promise<unknown>;
  listenFsChange(handler: (path: string) => void): Promise<() => void>;
}

const nativeHost: MarkdownRegistryHost = {
  watch: (path) => invoke('watch_directory_cmd', { path }),
  unwatch: (path) => invoke('unwatch_directory_cmd', { path }),
  listenFsChange: (handler) =>
    listen<{ path?: string }>('fs-change', (e) => typeof e.payload?.path === 'string' && handler(e.payload.path)),
};

export class MarkdownDocumentRegistry extends AutosavedDocumentSet<MarkdownDocumentController> {
  #docs = new Map<string, MarkdownDocumentController>();
  #watches = new Map<string, number>();
  #listening: Promise<() => void> | null = null;
  readonly #host: MarkdownRegistryHost;

  constructor(host: MarkdownRegistryHost = nativeHost) {
    super();
    this.#host = host;
  }

  getStore(file: PluginFileEntry): MarkdownDocumentController {
    let doc = this.#docs.get(file.path);
    if (doc) return doc;
    doc = new MarkdownDocumentController(this);
    this.#docs.set(file.path, doc);
    void doc.load(file);
    this.#retain(parentFolder(file.path));
    this.#listen();
    return doc;
  }

  get(path: string): MarkdownDocumentController | undefined {
    return this.#docs.get(path);
  }
  all(): MarkdownDocumentController[] {
    return [...this.#docs.values()];
  }

  async checkDirectory(folder: string): Promise<void> {
    await Promise.all(
      this.all()
        .filter((d) => parentFolder(d.filePath) === folder)
        .map((d) => d.checkExternalChange()),
    );
  }

  relocate(oldPath: string, newPath: string): void {
    const sep = oldPath.includes('\\') ? '\\' : '/';
    for (const [path, doc] of [...this.#docs]) {
      let next: string | null = null;
      if (path === oldPath) next = newPath;
      else if (path.startsWith(oldPath + sep)) next = newPath + path.slice(oldPath.length);
      if (next === null || this.#docs.has(next)) continue;
      this.#docs.delete(path);
      this.#docs.set(next, doc);
      this.#release(parentFolder(path));
      this.#retain(parentFolder(next));
      doc.relocatePath(next);
    }
  }

  #listen(): void {
    this.#listening ??= this.#host
      .listenFsChange((folder) => void this.checkDirectory(folder))
      .catch((err) => {
        console.warn('Markdown documents do not follow outside changes', err);
        return () => {};
      });
  }

  #retain(folder: string): void {
    if (!folder) return;
    const n = this.#watches.get(folder) ?? 0;
    this.#watches.set(folder, n + 1);
    if (n === 0) void this.#host.watch(folder).catch((err) => console.warn(`Watching ${folder} failed`, err));
  }
  #release(folder: string): void {
    if (!folder) return;
    const n = this.#watches.get(folder) ?? 0;
    if (n <= 1) {
      this.#watches.delete(folder);
      if (n === 1) void this.#host.unwatch(folder).catch(() => {});
    } else this.#watches.set(folder, n - 1);
  }
}

/** The application's one registry. */
export const markdownDocumentRegistry = new MarkdownDocumentRegistry();

// What every autosaved text document of the previews shares: the text and the text last stored, the
// revision the text is based on, the editors that may hold typed input not yet in the text, and the
// coordinator that writes it 500 ms after the last change. The Markdown file and the file note build
// on it with their own reads, writes and announcements; their registries share the window-closing
// answers.
import { errorText } from '$framework/errors';
import { AutosaveCoordinator, type AutosaveAttemptResult, type AutosavePauseReason } from './autosave-coordinator.svelte';
import { normalizeLineEnds } from '../document-io';

/** An attached editor: typed input not yet pushed into the document, handed over on save. */
export interface DraftEditorHandle {
  hasActiveDraft(): boolean;
  prepareForSave(): string;
}

export interface AutosaveBlockedDocument {
  kind: 'markdown' | 'file-note';
  path: string;
  label: string;
  reason: AutosavePauseReason;
  message: string;
}

export abstract class AutosavedTextDocument {
  content = $state('');
  originalContent = $state('');
  loadError = $state<string | null>(null);
  loading = $state(false);
  pageTabScrollEditor = 0;
  pageTabScrollRaw = 0;
  /** The revision of the stored text that `content` is based on. */
  protected revision = '';
  #generation = 0;
  #editors = new Set<DraftEditorHandle>();
  readonly coordinator: AutosaveCoordinator<string>;

  constructor() {
    this.coordinator = new AutosaveCoordinator<string>({
      getSource: () => this.content,
      write: (source) => this.write(source),
      onSaved: (source, revision) => {
        this.originalContent = source;
        this.revision = revision;
        this.announceSaved(source);
      },
      delayMs: 500,
    });
  }

  /** One autosave attempt of `source`. */
  protected abstract write(source: string): Promise<AutosaveAttemptResult<string>>;
  /** Tells the window that `source` is now what is stored. */
  protected abstract announceSaved(source: string): void;

  get isDirty(): boolean {
    return this.content !== this.originalContent;
  }
  get saving(): boolean {
    return this.coordinator.saving;
  }
  get saveError(): string | null {
    return this.coordinator.error;
  }
  get autosavePauseReason(): AutosavePauseReason | null {
    return this.coordinator.pauseReason;
  }
  get hasPendingAutosave(): boolean {
    return this.coordinator.isPending;
  }
  /** The revision of the stored text last read or written. */
  get diskRevision(): string {
    return this.revision;
  }

  /** Starts a load: the text is emptied and the autosave reset; the answer names this load. */
  protected beginLoad(): number {
    const gen = ++this.#generation;
    this.loading = true;
    this.loadError = null;
    this.coordinator.reset();
    this.content = '';
    this.originalContent = '';
    this.pageTabScrollEditor = 0;
    this.pageTabScrollRaw = 0;
    return gen;
  }

  /** Takes what `read` answers as the stored text, unless a later load began meanwhile. */
  protected async readStored(gen: number, read: () => Promise<{ content: string | null; revision: string }>): Promise<void> {
    try {
      const stored = await read();
      if (gen !== this.#generation) return;
      const text = normalizeLineEnds(stored.content ?? '');
      this.content = text;
      this.originalContent = text;
      this.revision = stored.revision;
    } catch (err) {
      if (gen === this.#generation) this.loadError = errorText(err);
    } finally {
      if (gen === this.#generation) this.loading = false;
    }
  }

  setContent(text: string): void {
    if (text === this.content) return;
    this.content = text;
    this.coordinator.schedule();
  }

  registerEditor(handle: DraftEditorHandle): void {
    this.#editors.add(handle);
  }
  unregisterEditor(handle: DraftEditorHandle): void {
    this.#editors.delete(handle);
  }
  hasActiveDraft(): boolean {
    for (const e of this.#editors) if (e.hasActiveDraft()) return true;
    return false;
  }
  /** Every attached editor holding typed input not yet in the document hands it over. */
  prepareActiveEditor(): void {
    for (const e of this.#editors) {
      if (!e.hasActiveDraft()) continue;
      try {
        this.setContent(e.prepareForSave());
      } catch (err) {
        console.error('The editor could not hand over its draft', err);
      }
    }
  }

  async save(): Promise<boolean> {
    this.prepareActiveEditor();
    const ok = await this.coordinator.flush();
    return ok && !this.coordinator.isPaused;
  }
  finalize(): Promise<boolean> {
    return this.save();
  }
  retryAutosave(): Promise<boolean> {
    return this.coordinator.retry();
  }
  discardPending(): void {
    this.coordinator.discardPending();
  }

  abstract blockedDocument(): AutosaveBlockedDocument | null;
}

/** What window closing asks of a registry of documents. */
export abstract class AutosavedDocumentSet<D extends AutosavedTextDocument> {
  abstract all(): D[];

  async finalizeAll(): Promise<boolean> {
    return (await Promise.all(this.all().map((d) => d.finalize()))).every(Boolean);
  }
  blockedDocuments(): AutosaveBlockedDocument[] {
    return this.all()
      .map((d) => d.blockedDocument())
      .filter((b): b is AutosaveBlockedDocument => b !== null);
  }
  async retryAll(): Promise<boolean> {
    return (
      await Promise.all(
        this.all()
          .filter((d) => d.coordinator.isPaused)
          .map((d) => d.retryAutosave()),
      )
    ).every(Boolean);
  }
  discardAllPending(): void {
    for (const d of this.all()) d.discardPending();
  }
}

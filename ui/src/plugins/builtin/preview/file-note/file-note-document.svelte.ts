// File notes while they are edited: one controller per (workspace, file) note for the whole window,
// holding the text, the revision of the stored note it is based on, and its autosave through the
// revision-checked note command, so that a note changed elsewhere pauses with a conflict instead of
// being overwritten. The registry hands the controllers out and answers what window closing asks.
import { errorText } from '$framework/errors';
import { workspaceClient } from '$features/workspace/model/workspace-client';
import { getEventManager } from '$app_core/events/event-manager';
import type { PluginFileEntry } from '$plugins/host/types';
import { registerFileNoteDocuments } from '$plugins/host/file-note-documents';
import type { AutosaveAttemptResult } from '../autosave/autosave-coordinator.svelte';
import {
  AutosavedDocumentSet,
  AutosavedTextDocument,
  type AutosaveBlockedDocument,
  type DraftEditorHandle,
} from '../autosave/autosaved-document.svelte';
import { MAX_EDITABLE_SIZE } from '../document-io';

/** The extensions whose files are their own Page body (shared with the Markdown preview). */
export const MARKDOWN_WORKSPACE_FILE_EXTENSIONS: readonly string[] = Object.freeze(['md', 'markdown', 'mdc', 'mdown', 'mkd']);

/** Texts longer than this many UTF-8 bytes are too large to edit. */
export const MAX_EDITABLE_MARKDOWN_SIZE = MAX_EDITABLE_SIZE;

export const FILE_NOTE_UNAVAILABLE_MESSAGE = 'File note is unavailable.';
export const FILE_NOTE_CONFLICT_MESSAGE = 'The file note changed outside this editor.';
export const FILE_NOTE_SAVED_EVENT = 'core.file-note.saved';

/** The text after the last "." of the path, lower-cased; empty without one or when it ends the path. */
function pathExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  if (dot < 0 || dot === path.length - 1) return '';
  return path.slice(dot + 1).toLowerCase();
}

export function isMarkdownWorkspaceFilePath(path: string): boolean {
  return MARKDOWN_WORKSPACE_FILE_EXTENSIONS.includes(pathExtension(path));
}

function leafName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? '';
}

/** A file entry for a path alone (where no listing entry is at hand). */
export function syntheticFileEntry(
  path: string,
  name?: string,
  size = 0,
): PluginFileEntry & {
  is_file: true;
  is_dir: false;
  is_workspace: false;
  size: number;
  exif_data: null;
} {
  return { name: name || leafName(path) || path, path, is_file: true, is_dir: false, is_workspace: false, size, exif_data: null };
}

const encoder = new TextEncoder();

function utf8Length(text: string): number {
  // A UTF-16 unit is at most 3 UTF-8 bytes: skip the encoding when the answer is plain.
  if (text.length * 3 <= MAX_EDITABLE_MARKDOWN_SIZE) return text.length;
  if (text.length > MAX_EDITABLE_MARKDOWN_SIZE) return text.length;
  return encoder.encode(text).length;
}

/** What the block editor hands its host: typed input not yet pushed into the document. */
export type VendrixEditorEmbedderHandle = DraftEditorHandle;

type NoteRead = { content: string | null; revision: string };
type NoteAutosaveAnswer = { status: 'saved'; revision: string } | { status: 'conflict'; actual_revision: string };

function emitNoteSaved(path: string, workspacePath: string, text: string): void {
  try {
    getEventManager().emit(FILE_NOTE_SAVED_EVENT, { path, workspacePath, hasNote: text.trim().length > 0 });
  } catch (err) {
    console.warn(`${FILE_NOTE_SAVED_EVENT} could not be announced`, err);
  }
}

export class FileNoteDocumentController extends AutosavedTextDocument {
  #subjectPath = $state<string | null>(null);
  #workspaceRootPath = $state<string | null>(null);

  protected announceSaved(source: string): void {
    if (this.#subjectPath && this.#workspaceRootPath) emitNoteSaved(this.#subjectPath, this.#workspaceRootPath, source);
  }

  get subjectPath(): string {
    return this.#subjectPath ?? '';
  }
  get workspaceRootPath(): string {
    return this.#workspaceRootPath ?? '';
  }
  get label(): string {
    const name = leafName(this.subjectPath);
    return name ? `${name} note` : 'note';
  }
  get isTooLarge(): boolean {
    return utf8Length(this.content) > MAX_EDITABLE_MARKDOWN_SIZE;
  }

  async load(subjectFile: Pick<PluginFileEntry, 'path'>, workspaceRootPath: string | null): Promise<void> {
    this.#subjectPath = subjectFile.path || null;
    this.#workspaceRootPath = workspaceRootPath || null;
    const gen = this.beginLoad();
    await this.readStored(gen, () => workspaceClient().noteAutosave<NoteRead>(this.#workspaceRootPath, this.#subjectPath));
  }

  revert(): void {
    this.content = this.originalContent;
    this.coordinator.reset();
  }

  /** Loads the stored note again; local changes are dropped. */
  async reloadFromStorage(): Promise<void> {
    if (!this.#subjectPath || !this.#workspaceRootPath) return;
    await this.load(syntheticFileEntry(this.#subjectPath), this.#workspaceRootPath);
  }

  /** Writes the editor's text over whatever the stored note now holds. */
  async overwriteConflict(): Promise<boolean> {
    const subject = this.#subjectPath;
    const root = this.#workspaceRootPath;
    if (!subject || !root) return false;
    this.prepareActiveEditor();
    const content = this.content;
    let answer: NoteAutosaveAnswer;
    try {
      answer = await workspaceClient().autosaveNote<NoteAutosaveAnswer>({
        workspacePath: root,
        filePath: subject,
        content,
        expectedRevision: this.revision,
        force: true,
      });
    } catch (err) {
      console.error('Overwriting the file note failed', err);
      return false;
    }
    if (answer.status !== 'saved') return false;
    this.revision = answer.revision;
    this.originalContent = content;
    this.coordinator.reset();
    emitNoteSaved(subject, root, content);
    // Text typed while the write ran is still to be saved.
    if (this.content !== content) this.coordinator.schedule();
    return true;
  }

  relocatePaths(subjectPath: string | null, workspaceRootPath: string | null): void {
    this.#subjectPath = subjectPath || null;
    this.#workspaceRootPath = workspaceRootPath || null;
  }

  blockedDocument(): AutosaveBlockedDocument | null {
    const reason = this.coordinator.pauseReason;
    const message = this.coordinator.error;
    if (!reason || !message) return null;
    return { kind: 'file-note', path: this.subjectPath, label: this.label, reason, message };
  }

  protected async write(source: string): Promise<AutosaveAttemptResult<string>> {
    const subject = this.#subjectPath;
    const root = this.#workspaceRootPath;
    if (!subject || !root) return { status: 'error', message: FILE_NOTE_UNAVAILABLE_MESSAGE };
    try {
      const r = await workspaceClient().autosaveNote<NoteAutosaveAnswer>({
        workspacePath: root,
        filePath: subject,
        content: source,
        expectedRevision: this.revision,
        force: false,
      });
      if (r.status === 'saved') return { status: 'saved', value: r.revision };
      return { status: 'conflict', message: FILE_NOTE_CONFLICT_MESSAGE };
    } catch (err) {
      return { status: 'error', message: errorText(err) };
    }
  }
}

const keyOf = (subjectPath: string, workspaceRootPath: string | null) => `${workspaceRootPath ?? ''}\0${subjectPath}`;

/** `path` with the `oldPath` prefix replaced by `newPath`, or null when it is not at or under `oldPath`. */
function movedPath(path: string, oldPath: string, newPath: string): string | null {
  if (!path) return null;
  if (path === oldPath) return newPath;
  const sep = oldPath.includes('\\') ? '\\' : '/';
  return path.startsWith(oldPath + sep) ? newPath + path.slice(oldPath.length) : null;
}

export class FileNoteDocumentRegistry extends AutosavedDocumentSet<FileNoteDocumentController> {
  #docs = new Map<string, FileNoteDocumentController>();

  getStore(subjectFile: Pick<PluginFileEntry, 'path'>, workspaceRootPath: string | null): FileNoteDocumentController {
    const key = keyOf(subjectFile.path, workspaceRootPath);
    let doc = this.#docs.get(key);
    if (doc) return doc;
    doc = new FileNoteDocumentController();
    this.#docs.set(key, doc);
    void doc.load(subjectFile, workspaceRootPath);
    return doc;
  }

  get(subjectPath: string, workspaceRootPath: string | null): FileNoteDocumentController | undefined {
    return this.#docs.get(keyOf(subjectPath, workspaceRootPath));
  }
  removeStore(subjectPath: string, workspaceRootPath: string | null): void {
    this.#docs.delete(keyOf(subjectPath, workspaceRootPath));
  }
  all(): FileNoteDocumentController[] {
    return [...this.#docs.values()];
  }

  /** Moves the notes of files at or under `oldPath` (or in a workspace there) to the new paths. */
  relocate(oldPath: string, newPath: string): void {
    if (!oldPath || oldPath === newPath) return;
    const moved: FileNoteDocumentController[] = [];
    for (const [key, doc] of [...this.#docs]) {
      const subject = movedPath(doc.subjectPath, oldPath, newPath);
      const root = movedPath(doc.workspaceRootPath, oldPath, newPath);
      if (subject === null && root === null) continue;
      this.#docs.delete(key);
      doc.relocatePaths(subject ?? doc.subjectPath, root ?? doc.workspaceRootPath);
      moved.push(doc);
    }
    for (const doc of moved) {
      const key = keyOf(doc.subjectPath, doc.workspaceRootPath || null);
      // A controller still at the new key belonged to a file that is no longer there; the moved
      // note, which follows its file, takes the key.
      this.#docs.set(key, doc);
    }
  }
}

/** The window's one registry of file note documents (the plugin host's test surface reaches it too). */
export const fileNoteDocumentRegistry = new FileNoteDocumentRegistry();
registerFileNoteDocuments(fileNoteDocumentRegistry);

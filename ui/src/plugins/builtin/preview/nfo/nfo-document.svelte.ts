// NFO files: decoded from their bytes; only UTF-8 ones can be edited (a code page 437 file is shown
// read-only and never rewritten).
import type { PluginFileEntry } from '$plugins/host/types';
import type { PreviewToolbarEditorState } from '$plugins/host/preview/session-registry';
import { readPluginBinaryFile } from '$shared/utils/binary-ipc';
import { EditableTextDocument } from '../text-document.svelte';
import type { TextSnapshot } from '../document-io';
import { decodeNfoBytes } from './nfo-decode';

export class NfoDocumentController extends EditableTextDocument {
  encoding = $state<'utf-8' | 'cp437' | null>(null);

  constructor(file: PluginFileEntry) {
    super(file);
    this.loading = true;
    void this.load();
  }

  get canEdit(): boolean {
    return this.encoding === 'utf-8';
  }
  override get canSave(): boolean {
    return this.canEdit;
  }
  override get editor(): PreviewToolbarEditorState | undefined {
    return this.canEdit ? super.editor : undefined;
  }

  override async load(): Promise<void> {
    this.encoding = null;
    await super.load();
  }

  protected override async read(path: string): Promise<TextSnapshot> {
    const snap = await readPluginBinaryFile(path);
    const decoded = decodeNfoBytes(snap.content);
    this.encoding = decoded.encoding;
    return { content: decoded.text, revision: snap.revision };
  }
}

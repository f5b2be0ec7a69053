// A plain text or source file as an editable document.
import type { PluginFileEntry } from '$plugins/host/types';
import { EditableTextDocument } from '../text-document.svelte';

export class TextDocumentController extends EditableTextDocument {
  constructor(file: PluginFileEntry) {
    super(file);
    this.loading = true;
    void this.load();
  }
}

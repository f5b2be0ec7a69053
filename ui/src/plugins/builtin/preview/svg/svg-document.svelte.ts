// SVG files: shown as an image, or as XML source in code mode (read the first time code mode is
// entered, never above 1 MiB). Unsaved source is shown rendered through an object URL.
import { localFileUrl } from '$framework';
import type { PluginFileEntry } from '$plugins/host/types';
import { EditableTextDocument } from '../text-document.svelte';

export class SvgDocumentController extends EditableTextDocument {
  mode = $state<'rendered' | 'code'>('rendered');
  contentLoaded = $state(false);
  visualObjectUrl = $state<string | null>(null);

  constructor(file: PluginFileEntry) {
    super(file);
  }

  get renderedSrc(): string {
    if (this.isDirty && this.visualObjectUrl) return this.visualObjectUrl;
    return this.file ? localFileUrl(this.file.path) : '';
  }

  async setMode(mode: 'rendered' | 'code'): Promise<void> {
    if (mode === 'code') {
      if (!this.contentLoaded && !this.isTooLarge && (await this.readIntoDocument())) this.contentLoaded = true;
      this.mode = 'code';
      return;
    }
    this.mode = 'rendered';
    if (this.isDirty) this.#setObjectUrl(URL.createObjectURL(new Blob([this.content], { type: 'image/svg+xml' })));
    else this.#setObjectUrl(null);
  }

  #setObjectUrl(url: string | null): void {
    if (this.visualObjectUrl) URL.revokeObjectURL(this.visualObjectUrl);
    this.visualObjectUrl = url;
  }

  protected override afterSave(): void {
    this.#setObjectUrl(null);
  }

  override revert(): void {
    super.revert();
    if (this.mode === 'rendered') this.#setObjectUrl(null);
  }

  dispose(): void {
    ++this.generation;
    this.#setObjectUrl(null);
  }
}

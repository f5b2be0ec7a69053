// One opened audio file in the tag editor: the values as the file's own tag holds them, the staged
// edits and cover, and the save that writes only what the user changed.
import { errorText } from '$framework/errors';
import type { PluginFileEntry } from '$plugins/host/types';
import type { PreviewToolbarEditorState } from '$plugins/host/preview/session-registry';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import { hydrateFileEntryForMetadata } from '$features/metadata/metadata-display.logic';
import { emitFileSaved } from '../document-io';
import {
  READ_ONLY_AUDIO_TAG_KEYS,
  changedFields,
  readAudioTags,
  resolveAudioCoverArtUrl,
  valuesEqual,
  valuesFromExtracted,
  writeAudioTags,
  type AudioCoverWritePayload,
} from '$features/audio/audio-tags';

export type CoverDraftState = 'unchanged' | 'removed' | { mimeType: string; dataBase64: string; previewUrl: string };

export interface AudioTagDeps {
  readTags(path: string): Promise<Record<string, string>>;
  readExtracted(file: PluginFileEntry): Promise<Record<string, unknown>>;
  write: typeof writeAudioTags;
  resolveCover(path: string): Promise<string | null>;
  invalidate(path: string): void;
  saved(path: string): void;
}

const defaultDeps: AudioTagDeps = {
  readTags: readAudioTags,
  // Stat afresh: after a save the listing's size and time are the old file's.
  readExtracted: async (file) =>
    (
      await getMetadataRegistry().extractMetadata(
        await hydrateFileEntryForMetadata({ ...file, size: 0, modified: undefined } as PluginFileEntry),
      )
    ).extracted,
  write: writeAudioTags,
  resolveCover: resolveAudioCoverArtUrl,
  invalidate: (path) => getMetadataRegistry().invalidateForPath(path),
  saved: emitFileSaved,
};

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export class AudioTagDocumentController {
  values = $state<Record<string, string>>({});
  baselineValues = $state<Record<string, string>>({});
  coverDraft = $state<CoverDraftState>('unchanged');
  coverBaselineUrl = $state<string | null>(null);
  coverPreviewUrl = $state<string | null>(null);
  loadError = $state<string | null>(null);
  saveError = $state<string | null>(null);
  loading = $state(false);
  saving = $state(false);
  file = $state<PluginFileEntry | null>(null);
  #generation = 0;
  readonly #deps: AudioTagDeps;

  constructor(file?: PluginFileEntry, deps: Partial<AudioTagDeps> = {}) {
    this.#deps = { ...defaultDeps, ...deps };
    if (file) void this.open(file);
  }

  get isDirty(): boolean {
    if (!valuesEqual(this.values, this.baselineValues)) return true;
    if (this.coverDraft === 'removed') return this.coverBaselineUrl !== null;
    return this.coverDraft !== 'unchanged';
  }

  get retainOnRelease(): boolean {
    return this.isDirty || this.saving;
  }

  get editor(): PreviewToolbarEditorState {
    return {
      isDirty: this.isDirty,
      saving: this.saving,
      onSave: () => this.save(),
      onRevert: () => this.revert(),
    };
  }

  /** Resolves the cover and loads the file. */
  async open(file: PluginFileEntry): Promise<void> {
    const cover = await this.#deps.resolveCover(file.path);
    await this.load(file, cover);
  }

  async #read(file: PluginFileEntry): Promise<Record<string, string>> {
    const [tags, extracted] = await Promise.all([this.#deps.readTags(file.path), this.#deps.readExtracted(file)]);
    // The editable values are the tag's own; the technical ones come from the extracted fields.
    const technical = valuesFromExtracted(extracted);
    const out: Record<string, string> = { ...tags };
    for (const key of READ_ONLY_AUDIO_TAG_KEYS) if (technical[key] !== undefined) out[key] = technical[key];
    return out;
  }

  async load(file: PluginFileEntry, coverUrl: string | null): Promise<void> {
    const generation = ++this.#generation;
    this.file = file;
    this.loading = true;
    this.loadError = null;
    this.saveError = null;
    this.coverDraft = 'unchanged';
    this.coverBaselineUrl = coverUrl;
    this.coverPreviewUrl = coverUrl;
    this.values = {};
    try {
      const values = await this.#read(file);
      if (generation !== this.#generation) return;
      this.values = values;
      this.baselineValues = { ...values };
    } catch (err) {
      if (generation === this.#generation) this.loadError = errorText(err);
    } finally {
      if (generation === this.#generation) this.loading = false;
    }
  }

  setField(key: string, value: string): void {
    this.values = { ...this.values, [key]: value };
    this.saveError = null;
  }

  async setCoverFromFile(picked: File): Promise<void> {
    const bytes = new Uint8Array(await picked.arrayBuffer());
    const previewUrl = URL.createObjectURL(picked);
    this.coverDraft = { mimeType: picked.type || 'image/jpeg', dataBase64: bytesToBase64(bytes), previewUrl };
    this.coverPreviewUrl = previewUrl;
    this.saveError = null;
  }

  removeCover(): void {
    this.coverDraft = 'removed';
    this.coverPreviewUrl = null;
    this.saveError = null;
  }

  revert(): void {
    this.values = { ...this.baselineValues };
    this.coverDraft = 'unchanged';
    this.coverPreviewUrl = this.coverBaselineUrl;
    this.saveError = null;
  }

  async save(): Promise<void> {
    const file = this.file;
    if (!file || this.saving || !this.isDirty) return;
    this.saving = true;
    try {
      const draft = this.coverDraft;
      const coverArt: AudioCoverWritePayload | undefined =
        draft === 'unchanged' ? undefined : draft === 'removed' ? null : { mimeType: draft.mimeType, dataBase64: draft.dataBase64 };
      // Only the fields the user changed: the others stay in the file exactly as they are.
      await this.#deps.write({
        path: file.path,
        fields: changedFields(this.values, this.baselineValues),
        ...(coverArt !== undefined ? { coverArt } : {}),
      });
      this.#deps.invalidate(file.path);
      this.#deps.saved(file.path);
      const values = await this.#read(file);
      this.values = values;
      this.baselineValues = { ...values };
      this.coverDraft = 'unchanged';
      const cover = await this.#deps.resolveCover(file.path);
      this.coverBaselineUrl = cover;
      this.coverPreviewUrl = cover;
      this.saveError = null;
    } catch (err) {
      this.saveError = errorText(err);
    } finally {
      this.saving = false;
    }
  }
}

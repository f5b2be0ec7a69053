// What the embedder gives the editor: display options and the optional host hooks. Options given
// override the defaults key by key; a key named without a value replaces its default too.
import type { Component } from 'svelte';

export interface WikiLinkCandidate {
  id: string;
  target: string;
  label: string;
  subtitle?: string;
  icon?: string;
}

export interface WikiLinkHooks {
  searchWikiLinkTargets?(query: string, context: { currentFilePath: string | null }): Promise<WikiLinkCandidate[]> | WikiLinkCandidate[];
  resolveWikiLinkTarget?(target: string): string | null | Promise<string | null>;
  getWikiLinkDisplay?(target: string): { tooltip: string; icon?: string } | null;
  onWikiLinkNavigate?(target: string): void;
}

export interface FileEmbedProps {
  target: string;
  label: string | null;
  currentFilePath: string | null;
  readonly: boolean;
  onUpdate(target: string, label: string | null): void;
  onRemove(): void;
}

export interface FileEmbedHooks {
  component?: Component<FileEmbedProps>;
  currentFilePath?: string | null;
}

export interface InlineIconPickerRequest {
  mode: 'insert' | 'replace';
  query: string;
  currentIcon?: string;
  anchorRect: DOMRect | null;
  select(icon: string): void;
  cancel(): void;
}

export interface InlineIconHooks {
  openPicker?(request: InlineIconPickerRequest): (() => void) | void;
}

export interface LinkPreviewData {
  title?: string | null;
  description?: string | null;
  image?: string | null;
  favicon?: string | null;
}

export interface LinkPreviewHooks {
  fetch?(url: string, init?: { signal: AbortSignal }): Promise<LinkPreviewData>;
  /**
   * A bookmark's picture or site icon as a data: or blob: address, fetched under the same address
   * rule as the preview (null or a rejection when refused). Cards never load those addresses
   * themselves; without this hook they show placeholders.
   */
  fetchImage?(url: string): Promise<string | null>;
}

export interface VendrixEditorOptions {
  showToolbar?: boolean;
  showRawMarkdownToggle?: boolean;
  assetBaseUrl?: string;
  minHeight?: string | null;
  maxHeight?: string | null;
  spellcheck?: boolean;
  wikiLink?: WikiLinkHooks;
  fileEmbed?: FileEmbedHooks;
  inlineIcon?: InlineIconHooks;
  linkPreview?: LinkPreviewHooks;
  openExternalUrl?(url: string): void;
}

export const DEFAULT_EDITOR_OPTIONS: VendrixEditorOptions = {
  showToolbar: true,
  showRawMarkdownToggle: true,
  assetBaseUrl: '',
  minHeight: '120px',
  maxHeight: '400px',
  spellcheck: false,
};

export function resolveEditorOptions(given: VendrixEditorOptions | undefined): VendrixEditorOptions {
  const out: VendrixEditorOptions = { ...DEFAULT_EDITOR_OPTIONS, ...(given ?? {}) };
  out.assetBaseUrl = (out.assetBaseUrl ?? '').trim();
  return out;
}

export interface EditorHistoryHandle {
  canUndo: boolean;
  canRedo: boolean;
  undo(): void;
  redo(): void;
  sync(): void;
}

export interface EditorEmbedderHandle {
  prepareForSave(): string;
  hasActiveDraft(): boolean;
}

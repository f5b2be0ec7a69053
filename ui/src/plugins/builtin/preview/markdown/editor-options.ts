// The block editor's options for a Markdown file: no toolbar of its own, images beside the file,
// heights by layout, file embeds (compact inside an embed), link previews and their cards' pictures
// through the native fetch, and links through the system opener.
import { errorText } from '$framework/errors';
import { invoke, localFileUrl, opener } from '$framework';
import type { LinkPreviewData, VendrixEditorOptions } from 'vendrix';
import { notifyError } from '$app_core/shell/notify';
import { parentFolder } from '../document-io';
import { fetchLinkImage } from './link-images';
import MarkdownFileEmbed from './MarkdownFileEmbed.svelte';
import MarkdownNestedFileEmbed from './MarkdownNestedFileEmbed.svelte';
import { buildWikiLinkHooks, ensureWikiLinkIndexRefresh, wikiLinkIndex } from '$features/workspace/wiki-links/wiki-link-index';

export type MarkdownEditorLayout = 'preview' | 'note' | 'page';

const HEIGHTS: Record<MarkdownEditorLayout, { min: string; max: string | null }> = {
  note: { min: '120px', max: '320px' },
  page: { min: '240px', max: null },
  preview: { min: '100%', max: '100%' },
};

/** The local-file address of a file's folder, ending in "/". */
export function folderAssetUrl(filePath: string): string {
  const folder = parentFolder(filePath);
  if (!folder) return '';
  const url = localFileUrl(folder);
  return url.endsWith('/') ? url : `${url}/`;
}

export function buildVendrixEditorOptions(o: {
  assetBaseUrl: string;
  spellcheck: boolean;
  layout?: MarkdownEditorLayout;
  filePath?: string;
  collapseFileEmbeds?: boolean;
}): VendrixEditorOptions {
  const h = HEIGHTS[o.layout ?? 'preview'];
  void ensureWikiLinkIndexRefresh();
  return {
    showToolbar: false,
    showRawMarkdownToggle: false,
    assetBaseUrl: o.assetBaseUrl,
    spellcheck: o.spellcheck,
    minHeight: h.min,
    maxHeight: h.max,
    wikiLink: buildWikiLinkHooks(wikiLinkIndex, o.filePath),
    // An embedded document shows its own embeds as compact rows, never as live previews.
    fileEmbed: {
      component: (o.collapseFileEmbeds ? MarkdownNestedFileEmbed : MarkdownFileEmbed) as never,
      currentFilePath: o.filePath ?? null,
    },
    // The card's picture and icon come through the same checked fetch, never from the page.
    linkPreview: { fetch: (url: string) => invoke<LinkPreviewData>('fetch_link_preview_cmd', { url }), fetchImage: fetchLinkImage },
    openExternalUrl: (url: string) => void opener.openUrl(url).catch((err) => notifyError('Could not open the address', errorText(err))),
  };
}

// Markdown files, edited in place in the block editor with autosave.
import type { KorvelPlugin, PluginFileEntry } from '$plugins/host/types';
import MarkdownPreview from './MarkdownPreview.svelte';
import MarkdownToolbar from './MarkdownToolbar.svelte';
import { MAX_EDITABLE_MARKDOWN_SIZE, markdownDocumentRegistry } from './markdown-document.svelte';
import { setupMarkdownAutosaveWindowClose } from './window-close';

let removeCloseFinalizer: (() => void) | null = null;

export const MARKDOWN_EXTENSIONS = ['md', 'markdown', 'mdc', 'mdown', 'mkd'];

export const markdownPreviewPlugin: KorvelPlugin = {
  id: 'korvel.markdown',
  name: 'Markdown',
  version: '1.0.0',
  onActivate() {
    removeCloseFinalizer ??= setupMarkdownAutosaveWindowClose();
  },
  onDeactivate() {
    removeCloseFinalizer?.();
    removeCloseFinalizer = null;
  },
  providers: [
    {
      type: 'preview',
      id: 'korvel.markdown.preview',
      name: 'Markdown Preview',
      priority: 75,
      extensions: MARKDOWN_EXTENSIONS,
      mimeTypes: ['text/markdown', 'text/x-markdown'],
      destinations: { pageTab: true, embed: true },
      overridesDoubleClick: true,
      surface: MarkdownPreview,
      toolbar: MarkdownToolbar,
      createSession: ({ file }: { file: PluginFileEntry }) => markdownDocumentRegistry.getStore(file),
      isEditable: (file: PluginFileEntry) => typeof file.size !== 'number' || file.size <= MAX_EDITABLE_MARKDOWN_SIZE,
    },
  ],
};

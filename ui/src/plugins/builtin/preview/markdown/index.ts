// Markdown files, edited in place in the block editor with autosave.
import type { KorvelPlugin, PluginFileEntry } from '$plugins/host/types';
import { MAX_EDITABLE_MARKDOWN_SIZE, markdownDocumentRegistry } from './markdown-document.svelte';
import { setupMarkdownAutosaveWindowClose } from './window-close';
import { MARKDOWN_WORKSPACE_FILE_EXTENSIONS, fileNoteDocumentRegistry } from '../file-note/file-note-document.svelte';
import { getEventManager, type EventSubscription } from '$app_core/events/event-manager';
import { lazyComponent } from '$shared/ui/lazy-component';

let removeCloseFinalizer: (() => void) | null = null;
let renameSubscriptions: EventSubscription[] = [];

export const MARKDOWN_EXTENSIONS = [...MARKDOWN_WORKSPACE_FILE_EXTENSIONS];

/** File notes follow their files (and workspaces) across renames and moves made in Korvel. */
function followRenames(): EventSubscription[] {
  const events = getEventManager();
  const move = (p: { oldPath: string; newPath: string }) => fileNoteDocumentRegistry.relocate(p.oldPath, p.newPath);
  return [events.on('core.file.renamed', move), events.on('core.directory.renamed', move)];
}

export const markdownPreviewPlugin: KorvelPlugin = {
  id: 'korvel.markdown',
  name: 'Markdown',
  version: '1.0.0',
  onActivate() {
    removeCloseFinalizer ??= setupMarkdownAutosaveWindowClose();
    if (renameSubscriptions.length === 0) renameSubscriptions = followRenames();
  },
  onDeactivate() {
    for (const s of renameSubscriptions) s.unsubscribe();
    renameSubscriptions = [];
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
      surface: lazyComponent(() => import('./MarkdownPreview.svelte')),
      thumbnail: lazyComponent(() => import('./MarkdownThumbnail.svelte')),
      toolbar: lazyComponent(() => import('./MarkdownToolbar.svelte')),
      createSession: ({ file }: { file: PluginFileEntry }) => markdownDocumentRegistry.getStore(file),
      isEditable: (file: PluginFileEntry) => typeof file.size !== 'number' || file.size <= MAX_EDITABLE_MARKDOWN_SIZE,
    },
  ],
};

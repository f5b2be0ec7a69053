// Plain text: code, data, configuration and markup files and anything of a text MIME type, edited in
// place up to 1 MiB and saved on request.
import type { KorvelPlugin, PluginFileEntry } from '$plugins/host/types';
import { MAX_EDITABLE_SIZE } from '../document-io';
import { TextDocumentController } from './text-document.svelte';
import { lazyComponent } from '$plugins/host/lazy-component';

export const MAX_EDITABLE_TEXT_SIZE = MAX_EDITABLE_SIZE;

export const TEXT_EXTENSIONS = [
  'txt', 'text', 'log', 'json', 'yaml', 'yml', 'xml', 'csv', 'tsv', 'css', 'scss', 'less', 'js', 'jsx', 'ts', 'tsx', 'mjs', 'cjs',
  'toml', 'ini', 'conf', 'cfg', 'env', 'sh', 'bash', 'zsh', 'fish', 'ps1', 'bat', 'cmd', 'py', 'rs', 'go', 'java', 'c', 'cpp', 'cc',
  'h', 'hpp', 'cs', 'rb', 'php', 'swift', 'kt', 'kts', 'scala', 'lua', 'nlogo', 'nlogo3d', 'nls', 'nlogox', 'nlogox3d', 'pl', 'pm',
  'r', 'sql', 'svelte', 'vue', 'astro', 'gitignore', 'dockerignore', 'editorconfig', 'prettierrc', 'eslintrc',
];

export const TEXT_MIME_TYPES = [
  'text/plain', 'text/html', 'text/css', 'text/javascript', 'text/typescript', 'text/xml', 'text/yaml', 'text/x-python',
  'text/x-netlogo', 'text/x-rust', 'text/x-go', 'text/x-java', 'text/x-c', 'text/x-c++', 'text/x-csharp', 'text/x-ruby',
  'text/x-php', 'text/x-swift', 'text/x-kotlin', 'text/x-shellscript', 'text/x-sql', 'text/x-toml', 'text/x-ini', 'text/x-svelte',
  'text/x-vue', 'application/json', 'application/xml',
];

export const textPreviewPlugin: KorvelPlugin = {
  id: 'korvel.text',
  name: 'Text',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.text.preview',
      name: 'Text Preview',
      priority: 50,
      extensions: TEXT_EXTENSIONS,
      mimeTypes: TEXT_MIME_TYPES,
      categories: ['plain text', 'code', 'code - data', 'code - config', 'code - markup'],
      destinations: { pageTab: true, embed: true },
      overridesDoubleClick: true,
      surface: lazyComponent(() => import('./TextPreview.svelte')),
      thumbnail: lazyComponent(() => import('./TextThumbnail.svelte')),
      createSession: ({ file }: { file: PluginFileEntry }) => new TextDocumentController(file),
      isEditable: (file: PluginFileEntry) => typeof file.size !== 'number' || file.size <= MAX_EDITABLE_TEXT_SIZE,
    },
  ],
};

// Facts of a text document shown in the code editor: the editing limit, the size as the surface says
// it, the highlighting language by extension, and line endings as the editor keeps them.

/** Files above this are not opened for editing. */
export const TEXT_EDIT_LIMIT = 1024 * 1024;

/** "512 B", "1.5 KB", "1.0 MB". */
export function formatTextSize(bytes: number): string {
  if (bytes < 1024) return `${Math.max(0, Math.floor(bytes))} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Every CR LF and lone CR becomes LF. */
export function normalizeLineEndings(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

const ALIASES: Record<string, string> = {
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', jsx: 'jsx', ts: 'typescript', tsx: 'tsx',
  py: 'python', rb: 'ruby', sh: 'shell', bash: 'shell', zsh: 'shell', yml: 'yaml', md: 'markdown',
  txt: 'plaintext', text: 'plaintext', log: 'plaintext', csv: 'plaintext', tsv: 'plaintext', htm: 'html',
};

/** The editor language of a file name's extension ("plaintext" for none or an unknown one). */
export function textLanguageOf(name: string): string {
  const leaf = name.split(/[\\/]/).pop() ?? '';
  const dot = leaf.lastIndexOf('.');
  if (dot <= 0) return 'plaintext';
  const ext = leaf.slice(dot + 1).toLowerCase();
  return ALIASES[ext] ?? ext;
}

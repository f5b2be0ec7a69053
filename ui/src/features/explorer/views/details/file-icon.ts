// The coloured file icon a row shows: by extension where a glyph exists, else by category.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { getFileCategory } from '$shared/file-types/mime';

const SET = 'material-icon-theme';

const BY_EXTENSION: Record<string, string> = {
  pdf: 'pdf',
  zip: 'zip', '7z': 'zip', rar: 'zip', tar: 'zip', gz: 'zip', tgz: 'zip', bz2: 'zip', xz: 'zip', zst: 'zip',
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', jsx: 'javascript',
  ts: 'typescript', tsx: 'typescript',
  json: 'json', jsonl: 'json', ndjson: 'json',
  md: 'markdown', markdown: 'markdown',
  py: 'python', html: 'html', htm: 'html', css: 'css', scss: 'sass', sass: 'sass',
  c: 'c', h: 'h', cpp: 'cpp', cc: 'cpp', hpp: 'hpp', rs: 'rust', go: 'go', java: 'java', kt: 'kotlin', swift: 'swift',
  rb: 'ruby', php: 'php', lua: 'lua', svelte: 'svelte', vue: 'vue',
  sh: 'console', bash: 'console', zsh: 'console',
  yaml: 'yaml', yml: 'yaml', toml: 'toml', xml: 'xml', svg: 'svg', log: 'log', lock: 'lock',
  csv: 'table', tsv: 'table', xls: 'table', xlsx: 'table', ods: 'table',
  ppt: 'powerpoint', pptx: 'powerpoint', odp: 'powerpoint', doc: 'word', docx: 'word', odt: 'word',
  ttf: 'font', otf: 'font', woff: 'font', woff2: 'font',
  db: 'database', sqlite: 'database', sqlite3: 'database',
  exe: 'exe', msi: 'exe', appimage: 'exe',
  obj: '3d', stl: '3d', gltf: '3d', glb: '3d', fbx: '3d',
  ini: 'settings', conf: 'settings', cfg: 'settings', env: 'settings',
};

const BY_CATEGORY: Array<[string, string]> = [
  ['image', 'image'],
  ['video', 'video'],
  ['audio', 'audio'],
  ['archive', 'zip'],
  ['font', 'font'],
  ['database', 'database'],
  ['spreadsheet', 'table'],
  ['presentation', 'powerpoint'],
  ['code - config', 'settings'],
  ['code - data', 'json'],
  ['code', 'console'],
];

export function fileIconFor(entry: Pick<FileEntry, 'name' | 'is_dir'>): string {
  if (entry.is_dir) return 'vscode-icons:default-folder';
  const dot = entry.name.lastIndexOf('.');
  const ext = dot >= 0 ? entry.name.slice(dot + 1).toLowerCase() : '';
  const byExt = BY_EXTENSION[ext];
  if (byExt) return `${SET}:${byExt}`;
  const category = getFileCategory(entry.name);
  for (const [prefix, glyph] of BY_CATEGORY) if (category === prefix || category.startsWith(`${prefix} - `)) return `${SET}:${glyph}`;
  return `${SET}:document`;
}

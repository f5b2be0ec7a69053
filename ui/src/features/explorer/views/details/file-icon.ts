// The coloured file icon a row shows: by extension where a glyph exists, else by category.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { getFileCategory } from '$shared/file-types/mime';
import { resolveFolderDisplayIdentity, type FolderDisplayIdentitySources } from '$features/navigator/folder-display-identity.logic';
import type { CustomColor } from '$app_core/state/custom-color';

const FOLDER_ICON = 'vscode-icons:default-folder';

const BY_EXTENSION: Record<string, string> = {
  pdf: 'material-icon-theme:pdf',
  zip: 'material-icon-theme:zip',
  '7z': 'material-icon-theme:zip',
  rar: 'material-icon-theme:zip',
  tar: 'material-icon-theme:zip',
  gz: 'material-icon-theme:zip',
  tgz: 'material-icon-theme:zip',
  bz2: 'material-icon-theme:zip',
  xz: 'material-icon-theme:zip',
  zst: 'material-icon-theme:zip',
  js: 'material-icon-theme:javascript',
  mjs: 'material-icon-theme:javascript',
  cjs: 'material-icon-theme:javascript',
  jsx: 'material-icon-theme:javascript',
  ts: 'material-icon-theme:typescript',
  tsx: 'material-icon-theme:typescript',
  json: 'material-icon-theme:json',
  jsonl: 'material-icon-theme:json',
  ndjson: 'material-icon-theme:json',
  md: 'material-icon-theme:markdown',
  markdown: 'material-icon-theme:markdown',
  py: 'material-icon-theme:python',
  html: 'material-icon-theme:html',
  htm: 'material-icon-theme:html',
  css: 'material-icon-theme:css',
  scss: 'material-icon-theme:sass',
  sass: 'material-icon-theme:sass',
  c: 'material-icon-theme:c',
  h: 'material-icon-theme:h',
  cpp: 'material-icon-theme:cpp',
  cc: 'material-icon-theme:cpp',
  hpp: 'material-icon-theme:hpp',
  rs: 'material-icon-theme:rust',
  go: 'material-icon-theme:go',
  java: 'material-icon-theme:java',
  kt: 'material-icon-theme:kotlin',
  swift: 'material-icon-theme:swift',
  rb: 'material-icon-theme:ruby',
  php: 'material-icon-theme:php',
  lua: 'material-icon-theme:lua',
  svelte: 'material-icon-theme:svelte',
  vue: 'material-icon-theme:vue',
  sh: 'material-icon-theme:console',
  bash: 'material-icon-theme:console',
  zsh: 'material-icon-theme:console',
  yaml: 'material-icon-theme:yaml',
  yml: 'material-icon-theme:yaml',
  toml: 'material-icon-theme:toml',
  xml: 'material-icon-theme:xml',
  svg: 'material-icon-theme:svg',
  log: 'material-icon-theme:log',
  lock: 'material-icon-theme:lock',
  csv: 'material-icon-theme:table',
  tsv: 'material-icon-theme:table',
  xls: 'material-icon-theme:table',
  xlsx: 'material-icon-theme:table',
  ods: 'material-icon-theme:table',
  ppt: 'material-icon-theme:powerpoint',
  pptx: 'material-icon-theme:powerpoint',
  odp: 'material-icon-theme:powerpoint',
  doc: 'material-icon-theme:word',
  docx: 'material-icon-theme:word',
  odt: 'material-icon-theme:word',
  ttf: 'material-icon-theme:font',
  otf: 'material-icon-theme:font',
  woff: 'material-icon-theme:font',
  woff2: 'material-icon-theme:font',
  db: 'material-icon-theme:database',
  sqlite: 'material-icon-theme:database',
  sqlite3: 'material-icon-theme:database',
  exe: 'material-icon-theme:exe',
  msi: 'material-icon-theme:exe',
  appimage: 'material-icon-theme:exe',
  obj: 'material-icon-theme:3d',
  stl: 'material-icon-theme:3d',
  gltf: 'material-icon-theme:3d',
  glb: 'material-icon-theme:3d',
  fbx: 'material-icon-theme:3d',
  ini: 'material-icon-theme:settings',
  conf: 'material-icon-theme:settings',
  cfg: 'material-icon-theme:settings',
  env: 'material-icon-theme:settings',
};

const BY_CATEGORY: Array<[string, string]> = [
  ['image', 'material-icon-theme:image'],
  ['video', 'material-icon-theme:video'],
  ['audio', 'material-icon-theme:audio'],
  ['archive', 'material-icon-theme:zip'],
  ['font', 'material-icon-theme:font'],
  ['database', 'material-icon-theme:database'],
  ['spreadsheet', 'material-icon-theme:table'],
  ['presentation', 'material-icon-theme:powerpoint'],
  ['code - config', 'material-icon-theme:settings'],
  ['code - data', 'material-icon-theme:json'],
  ['code', 'material-icon-theme:console'],
];

export function fileIconFor(entry: Pick<FileEntry, 'name' | 'is_dir'>): string {
  if (entry.is_dir) return FOLDER_ICON;
  const dot = entry.name.lastIndexOf('.');
  const ext = dot >= 0 ? entry.name.slice(dot + 1).toLowerCase() : '';
  const byExt = BY_EXTENSION[ext];
  if (byExt) return byExt;
  const category = getFileCategory(entry.name);
  for (const [prefix, glyph] of BY_CATEGORY) if (category === prefix || category.startsWith(`${prefix} - `)) return glyph;
  return 'material-icon-theme:document';
}

/** A folder row's icon and tint: the folder's display identity (workspace, favourite, cloud root), else the folder icon. */
export interface ListingIcon {
  icon: string;
  color: CustomColor | null;
  /** The icon comes from the folder's identity (a location glyph rather than the folder icon). */
  identity: boolean;
}

export function listingIconFor(
  entry: Pick<FileEntry, 'name' | 'is_dir' | 'path'>,
  sources: FolderDisplayIdentitySources | null,
): ListingIcon {
  if (!entry.is_dir || entry.name === '..' || !sources) return { icon: fileIconFor(entry), color: null, identity: false };
  const identity = resolveFolderDisplayIdentity(entry.path, sources, { defaultIcon: FOLDER_ICON });
  return { icon: identity.icon, color: identity.iconColor, identity: identity.icon !== FOLDER_ICON };
}

// File types and categories by name alone: the extension table of file-types.json (the same data file
// the native code extension list is generated from), the kinds and format labels the explorer shows,
// and the category predicates the plugin registries match against.
import data from './file-types.json';

export type FileCategory =
  | 'image'
  | 'image - vector'
  | 'image - raw'
  | 'video'
  | 'audio - lossless'
  | 'audio - lossy'
  | 'audio - midi'
  | 'plain text'
  | 'document'
  | 'ebook'
  | 'spreadsheet'
  | 'presentation'
  | 'code'
  | 'code - data'
  | 'code - config'
  | 'code - markup'
  | 'model'
  | 'cad'
  | 'archive'
  | 'archive - disk'
  | 'archive - package'
  | 'font'
  | 'executable'
  | 'database'
  | 'folder'
  | 'unknown';

export interface FileTypeInfo {
  mime: string;
  category: FileCategory;
}

type FileTypesData = {
  default: FileTypeInfo;
  codeMetadataCategories: string[];
  categories: { category: string; types: { mime: string; extensions: string[] }[] }[];
};

const table = data as unknown as FileTypesData;
const DEFAULT_INFO: FileTypeInfo = Object.freeze({ ...table.default });

/** Lower-case extension with its leading dot → file type record. */
export const MIME_MAP: Map<string, FileTypeInfo> = new Map();
for (const group of table.categories) {
  for (const type of group.types) {
    for (const ext of type.extensions) {
      MIME_MAP.set(`.${ext.toLowerCase()}`, Object.freeze({ mime: type.mime, category: group.category as FileCategory }));
    }
  }
}

const CODE_METADATA_CATEGORIES: ReadonlySet<string> = new Set(table.codeMetadataCategories);

export function isCodeMetadataCategory(category: string): boolean {
  return CODE_METADATA_CATEGORIES.has(category);
}

/** The code extension list as the native code metadata keeps it (generated from the same data file). */
export function computeCodeFileExtensions(): string[] {
  const out = new Set<string>();
  for (const [ext, info] of MIME_MAP) if (isCodeMetadataCategory(info.category)) out.add(ext.slice(1));
  return [...out].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export const CODE_FILE_EXTENSIONS: readonly string[] = Object.freeze(computeCodeFileExtensions());

function extensionOf(name: string): string {
  const i = name.lastIndexOf('.');
  return i < 0 ? '' : name.slice(i).toLowerCase();
}

export function getFileInfo(name: string): FileTypeInfo {
  const ext = extensionOf(name);
  return (ext && MIME_MAP.get(ext)) || DEFAULT_INFO;
}

export const getMimeType = (name: string): string => getFileInfo(name).mime;
export const getFileCategory = (name: string): FileCategory => getFileInfo(name).category;

export function kindOfCategory(category: string): string {
  const broad = category.split(' - ')[0];
  return broad.charAt(0).toUpperCase() + broad.slice(1);
}

export const getFileKind = (name: string): string => kindOfCategory(getFileCategory(name));

export function getFormattedFileType(name: string): string {
  const info = getFileInfo(name);
  const ext = extensionOf(name);
  if (!ext || ext === '.' || info.category === 'unknown') return kindOfCategory(info.category);
  return ext.slice(1);
}

export function isCategory(name: string, category: string): boolean {
  const c = getFileCategory(name);
  return c === category || c.startsWith(`${category} - `);
}

export const isImageFile = (name: string) => isCategory(name, 'image');
export const isVideoFile = (name: string) => getFileCategory(name) === 'video';
export const isAudioFile = (name: string) => getFileCategory(name).startsWith('audio - ');
export const isMediaFile = (name: string) => isImageFile(name) || isVideoFile(name) || isAudioFile(name);
export const isDocumentFile = (name: string) => ['document', 'ebook', 'spreadsheet', 'presentation'].includes(getFileCategory(name));
export const isCodeFile = (name: string) => isCategory(name, 'code');
export const isModelFile = (name: string) => getFileCategory(name) === 'model';

export function getExtensionsForCategory(category: string): string[] {
  const out: string[] = [];
  for (const [ext, info] of MIME_MAP) {
    if (info.category === category || info.category.startsWith(`${category} - `)) out.push(ext.slice(1));
  }
  return out;
}

/** Adds or replaces a row; seen by the whole interface at once. */
export function registerMimeType(extension: string, mime: string, category: FileCategory): void {
  let key = extension.toLowerCase();
  if (!key.startsWith('.')) key = `.${key}`;
  MIME_MAP.set(key, Object.freeze({ mime, category }));
}

import { describe, expect, it } from 'vitest';
// @ts-ignore the generator is a plain script outside the interface
import { codeFileExtensions } from '../../../../scripts/gen-file-types.mjs';
import data from './file-types.json';
import {
  CODE_FILE_EXTENSIONS,
  getExtensionsForCategory,
  getFileInfo,
  getFileKind,
  getFormattedFileType,
  isCategory,
  isDocumentFile,
  MIME_MAP,
  registerMimeType,
} from './mime';

describe('file types', () => {
  it('classifies names as the table says', () => {
    const cases: [string, string, string, string, string][] = [
      // name, category, mime, kind, format
      ['Makefile', 'unknown', 'application/octet-stream', 'Unknown', 'Unknown'],
      ['trailing.', 'unknown', 'application/octet-stream', 'Unknown', 'Unknown'],
      ['photo.JPG', 'image', 'image/jpeg', 'Image', 'jpg'],
      ['.gitignore', 'code - config', 'text/plain', 'Code', 'gitignore'],
      ['notes.txt', 'plain text', 'text/plain', 'Plain text', 'txt'],
      ['archive.tar.gz', 'archive', 'application/gzip', 'Archive', 'gz'],
      ['main.ts', 'code', 'text/typescript', 'Code', 'ts'],
      ['x.m', 'code', 'text/x-objective-c', 'Code', 'm'],
      ['talk.key', 'presentation', 'application/x-iwork-keynote-sffkey', 'Presentation', 'key'],
      ['db.bak', 'database', 'application/x-sql-backup', 'Database', 'bak'],
      ['Thing.app', 'folder', 'application/x-apple-diskimage', 'Folder', 'app'],
      ['a.Z', 'archive', 'application/x-compress', 'Archive', 'z'],
    ];
    for (const [name, category, mime, kind, format] of cases) {
      expect({ name, ...getFileInfo(name), kind: getFileKind(name), format: getFormattedFileType(name) }).toEqual({
        name,
        category,
        mime,
        kind,
        format,
      });
    }
    expect(isDocumentFile('notes.txt')).toBe(false);
    expect(isCategory('song.flac', 'audio')).toBe(true);
    expect(isCategory('song.flac', 'audi')).toBe(false);
  });

  it('holds 769 rows and the code list equals the one the native build is generated with', () => {
    expect(MIME_MAP.size).toBe(769);
    expect([...CODE_FILE_EXTENSIONS]).toEqual(codeFileExtensions(data));
    expect(CODE_FILE_EXTENSIONS).toContain('ts');
    expect(CODE_FILE_EXTENSIONS).not.toContain('png');
  });

  it('a registered type is seen everywhere', () => {
    registerMimeType('XYZ', 'text/x-xyz', 'code');
    expect(getFileInfo('a.xyz').category).toBe('code');
    expect(getExtensionsForCategory('code')).toContain('xyz');
  });
});

import { describe, expect, it } from 'vitest';
import { archivePreviewProvider } from '.';
import { compressionLabel, formatFileSize, isBackendExtractableArchive } from './archive-format';

describe('archive preview texts', () => {
  it('formats sizes and the compression ratio', () => {
    expect([0, 1536, 1048576, 500, 5 * 1024 ** 5].map(formatFileSize)).toEqual(['0 B', '1.5 KB', '1 MB', '500 B', '5120 TB']);
    expect(compressionLabel({ totalUncompressed: 10 * 1048576, totalCompressed: null, archiveSize: 4 * 1048576 })).toBe(
      '40% of uncompressed',
    );
    expect(compressionLabel({ totalUncompressed: 1000, totalCompressed: 453, archiveSize: 9 })).toBe('45.3% of uncompressed');
    expect(compressionLabel({ totalUncompressed: 1000, totalCompressed: 0, archiveSize: 1042 })).toBe('104.2% of uncompressed');
    expect(compressionLabel({ totalUncompressed: 0, totalCompressed: 5, archiveSize: 5 })).toBe('-');
  });

  it('offers only the archives the native half reads', () => {
    const f = (name: string, extra = {}) => ({ name, path: `/d/${name}`, ...extra });
    expect(['a.zip', 'B.7Z', 'c.tar', 'd.tgz', 'e.Tar.Gz'].every((n) => isBackendExtractableArchive(f(n)))).toBe(true);
    expect(isBackendExtractableArchive(f('notes.gz'))).toBe(false);
    expect(isBackendExtractableArchive(f('dir.zip', { is_dir: true }))).toBe(false);
    expect(archivePreviewProvider.canHandle!(f('x.rar'), {} as never)).toBe(false);
  });
});

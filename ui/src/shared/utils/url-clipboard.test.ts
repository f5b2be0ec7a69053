import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyToClipboard } from './clipboard';
import { markdownBaseDir, toAssetDirUrl } from './url';

describe('asset URLs', () => {
  it('ends a directory URL with one slash and encodes each segment', () => {
    expect(toAssetDirUrl('/home/a b/#notes')).toBe('korvel-file://localhost/home/a%20b/%23notes/');
    expect(toAssetDirUrl('/')).toBe('korvel-file://localhost/');
    expect(toAssetDirUrl('')).toBe('');
    expect(toAssetDirUrl('/docs') + 'img.png').toBe('korvel-file://localhost/docs/img.png');
  });

  it('carries the launch proof, also for a name appended to a directory URL', () => {
    window.__KORVEL_IPC__ = { label: 'main', queue: [], dispatch: () => {}, invoke: vi.fn(), files: 'korvel-file://localhost/p1' };
    try {
      expect(toAssetDirUrl('/docs') + 'img.png').toBe('korvel-file://localhost/p1/docs/img.png');
      expect(new URL('../up.png', toAssetDirUrl('/docs/sub')).href).toBe('korvel-file://localhost/p1/docs/up.png');
    } finally {
      delete window.__KORVEL_IPC__;
    }
  });

  it('resolves Markdown references against the file folder', () => {
    expect(markdownBaseDir('/notes/a.md')).toBe('/notes');
    expect(markdownBaseDir('')).toBe('');
  });
});

describe('copyToClipboard', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('copies nothing for empty text', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    expect(await copyToClipboard('')).toBe(false);
    expect(writeText).not.toHaveBeenCalled();
  });

  it('uses the asynchronous clipboard, then falls back to the copy command', async () => {
    const writeText = vi.fn(async () => {
      throw new Error('denied');
    });
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const exec = vi.fn(() => true);
    (document as unknown as { execCommand: unknown }).execCommand = exec;
    expect(await copyToClipboard('hello')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('hello');
    expect(exec).toHaveBeenCalledWith('copy');
    expect(document.querySelector('textarea')).toBeNull();
  });
});

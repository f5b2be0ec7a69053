import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('$framework', async (original) => ({ ...(await original<object>()), invoke: (...a: unknown[]) => invoke(...a) }));

const { fetchLinkImage, forgetLinkImages } = await import('./link-images');
const { buildVendrixEditorOptions } = await import('./editor-options');

describe('bookmark pictures through the checked fetch', () => {
  beforeEach(() => {
    invoke.mockReset();
    forgetLinkImages();
  });

  it('asks the native fetch once per address, keeps only data: pictures and runs four at a time', async () => {
    const pending: Array<() => void> = [];
    invoke.mockImplementation((cmd: string, args: { url: string }) => {
      expect(cmd).toBe('fetch_link_image_cmd');
      return new Promise((resolve, reject) =>
        pending.push(() => {
          if (args.url.includes('192.168.')) reject('Failed to fetch URL: the address 192.168.1.1 is on this machine or a private network');
          else if (args.url.endsWith('echo')) resolve(args.url);
          else resolve('data:image/png;base64,AAAA');
        }),
      );
    });
    const urls = [
      'https://a.org/1.png',
      'http://192.168.1.1/x.png',
      'https://a.org/echo',
      'https://a.org/3.png',
      'https://a.org/4.png',
      'https://a.org/5.png',
    ];
    const answers = Promise.all([...urls, urls[0], urls[1]].map((u) => fetchLinkImage(u)));
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledTimes(4);
    while (pending.length) {
      pending.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(invoke).toHaveBeenCalledTimes(6);
    const data = 'data:image/png;base64,AAAA';
    expect(await answers).toEqual([data, null, null, data, data, data, data, null]);
    // Remembered, refusals too.
    await fetchLinkImage('http://192.168.1.1/x.png');
    expect(invoke).toHaveBeenCalledTimes(6);
  });

  it('is the editor host hook of a Markdown file', () => {
    expect(buildVendrixEditorOptions({ assetBaseUrl: '', spellcheck: false }).linkPreview?.fetchImage).toBe(fetchLinkImage);
  });
});

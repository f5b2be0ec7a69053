import { describe, expect, it } from 'vitest';
import { DMG_THUMBNAIL_MISS, MAX_CONCURRENCY, ThumbnailService, type ThumbnailRequest } from './thumbnail-service';

// A native side whose answers the test releases one by one.
class Native {
  calls: Array<{ cmd: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  invoke = (cmd: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => this.calls.push({ cmd, args, resolve, reject }));
  answer(i: number, value?: unknown) {
    const c = this.calls[i];
    c.resolve(value ?? `/cache/${c.cmd}/${String(c.args.path ?? c.args.dmgPath)}`);
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0));
const img = (path: string, format: ThumbnailRequest['format'] = 'jpg'): ThumbnailRequest => ({ path, size: 256, format, quality: 80 });

describe('thumbnail service', () => {
  it('merges identical requests, remembers the answer, keeps jpg and jpeg apart', async () => {
    const n = new Native();
    const s = new ThumbnailService(n.invoke);
    const a = s.getImageThumbnailPath(img('/p/a.png'));
    const b = s.getImageThumbnailPath(img('/p/a.png'));
    const c = s.getImageThumbnailPath(img('/p/a.png', 'jpeg'));
    expect(n.calls.map((x) => x.args.format)).toEqual(['jpg', 'jpeg']);
    n.answer(0);
    n.answer(1, '/cache/other');
    expect(await a).toBe('/cache/get_image_thumbnail_cmd//p/a.png');
    expect(await b).toBe(await a);
    expect(await c).toBe('/cache/other');
    expect(s.getCachedImageThumbnailPath(img('/p/a.png'))).toBe(await a);
    expect(await s.getImageThumbnailPath(img('/p/a.png'))).toBe(await a);
    expect(n.calls).toHaveLength(2);

    s.invalidateThumbnailForPath('/p/a.png');
    void s.getImageThumbnailPath(img('/p/a.png'));
    expect(n.calls).toHaveLength(3);
    // A clear of the artifact cache drops every remembered path.
    n.answer(2);
    await tick();
    s.dropRememberedPaths();
    expect(s.getCachedImageThumbnailPath(img('/p/a.png'))).toBeUndefined();
  });

  it('asks for prefetched photos behind every tile, and a tile asking later shares the request', async () => {
    const n = new Native();
    const s = new ThumbnailService(n.invoke);
    for (let i = 0; i < MAX_CONCURRENCY; i++) void s.getImageThumbnailPath(img(`/p/${i}.jpg`)).catch(() => {});
    const ahead = s.prefetchImageThumbnailPath(img('/p/ahead.jpg'));
    const tile = s.getImageThumbnailPath(img('/p/shown.jpg'));
    expect(s.getThumbnailServiceStats()).toMatchObject({ running: 4, highQueue: 1, lowQueue: 1 });
    n.answer(0);
    await tick();
    expect(n.calls[4].args.path).toBe('/p/shown.jpg');
    n.answer(1);
    await tick();
    expect(n.calls[5].args).toEqual({ path: '/p/ahead.jpg', size: 256, format: 'jpg', quality: 80 });
    const later = s.getImageThumbnailPath(img('/p/ahead.jpg'));
    n.answer(5);
    expect(await later).toBe(await ahead);
    expect(n.calls).toHaveLength(6);
    n.answer(4);
    expect(await tile).toBe('/cache/get_image_thumbnail_cmd//p/shown.jpg');
  });

  it('runs four at a time, high priority before queued folder work, first come first served', async () => {
    const n = new Native();
    const s = new ThumbnailService(n.invoke);
    for (let i = 0; i < MAX_CONCURRENCY; i++) void s.getImageThumbnailPath(img(`/p/${i}.jpg`)).catch(() => {});
    const folder = s.getFolderThumbnailPath(img('/p/sub'));
    const video = s.getVideoThumbnailPath(img('/p/v.mp4'));
    const image = s.getImageThumbnailPath(img('/p/late.jpg'));
    expect(n.calls).toHaveLength(4);
    expect(s.getThumbnailServiceStats()).toMatchObject({ running: 4, highQueue: 2, lowQueue: 1 });
    n.answer(0);
    await tick();
    expect(n.calls[4].cmd).toBe('get_video_thumbnail_cmd');
    n.answer(1);
    await tick();
    expect(n.calls[5].args.path).toBe('/p/late.jpg');
    n.answer(2);
    await tick();
    expect(n.calls[6].cmd).toBe('get_folder_thumbnail_cmd');
    n.answer(6, { path: '/cache/f.jpg', kind: 'folder-image' });
    expect(await folder).toEqual({ path: '/cache/f.jpg', kind: 'folder-image' });
    n.answer(4);
    n.answer(5);
    await Promise.all([video, image]);
  });

  it('leaving a folder rejects its queued tiles and starts a new command when asked again', async () => {
    const n = new Native();
    const s = new ThumbnailService(n.invoke);
    const all = Array.from({ length: 200 }, (_, i) => s.getImageThumbnailPath(img(`/dir/${i}.jpg`)));
    const settled = Promise.allSettled(all);
    expect(n.calls).toHaveLength(4);
    s.abortThumbnailGenerationForDirectory('/dir/');
    // The four started commands run to their end; their answers are dropped.
    for (let i = 0; i < 4; i++) n.answer(i);
    const results = await settled;
    expect(results.every((r) => r.status === 'rejected' && (r.reason as Error).message === 'Thumbnail generation aborted')).toBe(true);
    expect((results[0] as PromiseRejectedResult).reason.name).toBe('AbortError');
    await tick();
    expect(n.calls).toHaveLength(4);
    expect(s.getCachedImageThumbnailPath(img('/dir/0.jpg'))).toBeUndefined();
    void s.getImageThumbnailPath(img('/dir/0.jpg'));
    expect(n.calls).toHaveLength(5);
  });

  it('retries failures but remembers the disk-image miss', async () => {
    const n = new Native();
    const s = new ThumbnailService(n.invoke);
    const a = s.getImageThumbnailPath(img('/p/bad.jpg'));
    n.calls[0].reject('Failed to decode image: nope');
    await expect(a).rejects.toBe('Failed to decode image: nope');
    void s.getImageThumbnailPath(img('/p/bad.jpg')).catch(() => {});
    expect(n.calls).toHaveLength(2);

    const d = s.getDmgThumbnailPath('/p/x.dmg', 64);
    expect(n.calls[2].args).toEqual({ dmgPath: '/p/x.dmg', size: 64 });
    n.calls[2].reject(DMG_THUMBNAIL_MISS);
    await expect(d).rejects.toBe(DMG_THUMBNAIL_MISS);
    await expect(s.getDmgThumbnailPath('/p/x.dmg', 64)).rejects.toThrow(DMG_THUMBNAIL_MISS);
    expect(n.calls).toHaveLength(3);
  });

  it('waits for image idleness until the high queue is empty, even with only videos queued', async () => {
    const n = new Native();
    const s = new ThumbnailService(n.invoke);
    await s.waitForImageThumbnailsIdle();
    for (let i = 0; i < 5; i++) void s.getVideoThumbnailPath(img(`/p/${i}.mp4`));
    let idle = false;
    void s.waitForImageThumbnailsIdle().then(() => (idle = true));
    await tick();
    expect(idle).toBe(false);
    n.answer(0);
    await tick();
    await tick();
    expect(idle).toBe(true);
  });
});

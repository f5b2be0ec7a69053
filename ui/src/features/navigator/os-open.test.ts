import { describe, expect, it } from 'vitest';
import { consumePendingOsOpenWith, type OsOpenHost } from './os-open';

function host(queue: string[], disk: Record<string, 'dir' | 'file' | 'broken'>) {
  const log: string[] = [];
  const h: OsOpenHost = {
    canConsume: () => true,
    take: async () => queue.splice(0),
    entry: async (p) => {
      const k = disk[p];
      if (!k) throw new Error('No such file or directory');
      return { is_dir: k === 'dir', is_file: k === 'file', symlink_broken: k === 'broken' };
    },
    openFolder: async (p) => void log.push(`folder ${p}`),
    openFile: async (p) => void log.push(`file ${p}`),
    fileOpened: (p) => void log.push(`opened ${p}`),
    toast: (t) => void log.push(`toast ${t}`),
  };
  return { h, log };
}

describe('files handed over by the system', () => {
  it('opens folders before files, in received order, skipping what cannot be opened', async () => {
    const { h, log } = host(['/f1', '/d1', '/missing', '/link', '/d2'], { '/f1': 'file', '/d1': 'dir', '/d2': 'dir', '/link': 'broken' });
    await consumePendingOsOpenWith(h);
    expect(log).toEqual(['folder /d1', 'folder /d2', 'file /f1', 'opened /f1']);
  });

  it.each([
    [['/a'], 'toast Could not open that file'],
    [['/a', '/b'], 'toast Could not open those files'],
  ])('a batch of nothing openable (%j) says so', async (paths, want) => {
    const { h, log } = host([...paths], {});
    await consumePendingOsOpenWith(h);
    expect(log).toEqual([want]);
  });

  it('does nothing for an empty queue or a window that may not take it', async () => {
    const { h, log } = host([], {});
    await consumePendingOsOpenWith(h);
    const other = host(['/d'], { '/d': 'dir' });
    other.h.canConsume = () => false;
    await consumePendingOsOpenWith(other.h);
    expect([...log, ...other.log]).toEqual([]);
  });
});

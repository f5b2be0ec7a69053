import { describe, expect, it, vi } from 'vitest';
import { consumePendingCaptureOpenWith, type CaptureOpenHost, type PendingCaptureOpen } from './capture-open';

function host(taken: PendingCaptureOpen | null | Error, canConsume = true) {
  const h = {
    canConsume: () => canConsume,
    take: vi.fn(async () => {
      if (taken instanceof Error) throw taken;
      return taken;
    }),
    navigateActivePane: vi.fn(async () => {}),
    openPageTab: vi.fn(async () => {}),
  } satisfies CaptureOpenHost;
  return h;
}

describe('consumePendingCaptureOpenWith', () => {
  it('opens a capture with a member in its page tab, with the workspace root as its parent folder', async () => {
    const h = host({ folderId: 'f', memberId: 'm', path: '/w/Page.md' });
    await consumePendingCaptureOpenWith(h);
    expect(h.openPageTab).toHaveBeenCalledWith({ folderId: 'f', memberId: 'm', path: '/w/Page.md' }, '/w');
    expect(h.navigateActivePane).not.toHaveBeenCalled();
  });

  it('navigates the active pane for a capture without a member', async () => {
    const h = host({ folderId: 'f', memberId: '', path: '/w/Page.md' });
    await consumePendingCaptureOpenWith(h);
    expect(h.navigateActivePane).toHaveBeenCalledWith('/w/Page.md');
  });

  it.each([
    ['nothing pending', null],
    ['an empty folder id', { folderId: '', memberId: 'm', path: '/w/a.md' }],
    ['an empty path', { folderId: 'f', memberId: 'm', path: '' }],
    ['a failed take', new Error('pending capture open is invalid')],
  ])('shows nothing for %s', async (_, taken) => {
    const h = host(taken as PendingCaptureOpen | null | Error);
    await consumePendingCaptureOpenWith(h);
    expect(h.openPageTab).not.toHaveBeenCalled();
    expect(h.navigateActivePane).not.toHaveBeenCalled();
  });

  it('does not take anything before the main window is ready', async () => {
    const h = host({ folderId: 'f', memberId: 'm', path: '/w/a.md' }, false);
    await consumePendingCaptureOpenWith(h);
    expect(h.take).not.toHaveBeenCalled();
  });
});

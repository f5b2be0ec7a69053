import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import type { DownloadEvent, Update } from '$framework';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import OverlayRoot from 'ostrelan-ui/test/OverlayRoot.svelte';
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, UpdateManager, updateWindowHost, type UpdateHost } from './update-manager.svelte';
import {
  fetchReleaseNotes,
  formatReleaseDate,
  normalizeVersion,
  releaseNotesUrlForVersion,
  shouldAutoShowReleaseNotes,
} from './release-notes';
import UpdatesSettingsPage from './UpdatesSettingsPage.svelte';
import WhatsNewModal from './WhatsNewModal.svelte';

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative().install();
});
afterEach(() => {
  cleanup();
  native.uninstall();
  vi.useRealTimers();
});

const update = (version = '2.0.0'): Update => ({ rid: 1, currentVersion: '1.0.0', version, date: null, body: 'notes', rawJson: {} });

function host(over: Partial<UpdateHost> = {}) {
  let dismissed: string | null = null;
  const h: UpdateHost & { opened: string[]; relaunched: number; modalOpen: boolean; dismissed: string | null } = {
    opened: [] as string[],
    relaunched: 0,
    modalOpen: false,
    appVersion: async () => '1.4.0',
    lastDismissedVersion: () => dismissed,
    setLastDismissedVersion: async (v: string) => {
      dismissed = v;
    },
    hasOpenModal: (): boolean => h.modalOpen,
    closeAllModals: () => {},
    openWhatsNew: async (p: { version: string }) => {
      h.opened.push(p.version);
    },
    relaunch: async () => {
      h.relaunched++;
    },
    get dismissed() {
      return dismissed;
    },
    set dismissed(v: string | null) {
      dismissed = v;
    },
    ...over,
  };
  return h;
}

function service(check: () => Promise<Update | null>, install?: (u: Update, on?: (e: DownloadEvent) => void) => Promise<void>) {
  return { check: vi.fn(check), downloadAndInstall: vi.fn(install ?? (async () => {})) };
}

describe('update checks', () => {
  it('checks 5 s after start, then every 6 hours, and never twice at once', async () => {
    vi.useFakeTimers();
    let finish!: (u: Update | null) => void;
    const svc = service(() => new Promise((r) => (finish = r)));
    const m = new UpdateManager(host(), svc);
    m.init();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(svc.check).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(svc.check).toHaveBeenCalledTimes(1);
    expect(m.checking).toBe(true);
    await expect(m.checkForUpdates()).resolves.toBe(false); // the button during a running check
    expect(svc.check).toHaveBeenCalledTimes(1);
    finish(null);
    await flush();
    expect(m).toMatchObject({ checking: false, checked: true, available: false });
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(svc.check).toHaveBeenCalledTimes(2);
    m.destroy();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(svc.check).toHaveBeenCalledTimes(2);
  });

  it('a failed check keeps the update found before and sets the error', async () => {
    let fail = false;
    const m = new UpdateManager(
      host(),
      service(async () => {
        if (fail) throw 'network down';
        return update();
      }),
    );
    expect(await m.checkForUpdates()).toBe(true);
    fail = true;
    expect(await m.checkForUpdates()).toBe(false);
    expect(m).toMatchObject({ available: true, version: '2.0.0', notes: 'notes', error: 'network down' });
  });

  it('install shows progress, relaunches, and a failure can be retried', async () => {
    const seen: number[] = [];
    let events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 200 } },
      { event: 'Progress', data: { chunkLength: 50 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Finished' },
    ];
    let fail: string | null = null;
    const h = host();
    const m = new UpdateManager(
      h,
      service(
        async () => update(),
        async (_u, on) => {
          for (const e of events) {
            on?.(e);
            seen.push(m.progress);
          }
          if (fail) throw fail;
        },
      ),
    );
    await m.downloadAndInstall();
    expect(h.relaunched).toBe(0); // nothing found yet: nothing to install
    await m.checkForUpdates();
    await m.downloadAndInstall();
    expect(seen).toEqual([0, 25, 75, 100]);
    expect(h.relaunched).toBe(1);
    expect(m.downloading).toBe(true); // stays busy until the restart

    const m2 = new UpdateManager(
      h,
      service(
        async () => update(),
        async (_u, on) => {
          for (const e of events) {
            on?.(e);
            seen.push(m2.progress);
          }
          if (fail) throw fail;
        },
      ),
    );
    events = [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }];
    seen.length = 0;
    fail = 'updates are installed by the system package manager on this platform; the verified package is at /c/u.deb';
    await m2.checkForUpdates();
    await m2.downloadAndInstall();
    expect(seen).toEqual([0, 0, 100]);
    expect(m2).toMatchObject({ downloading: false, error: fail });
    fail = null;
    await m2.downloadAndInstall();
    expect(h.relaunched).toBe(2);
  });
});

describe('release notes', () => {
  it('versions, the service path and when notes show by themselves', () => {
    expect(normalizeVersion('v1.2.0 ')).toBe('1.2.0');
    expect(normalizeVersion(' v1.2.0')).toBe('v1.2.0');
    expect(releaseNotesUrlForVersion('v1.2.0+b/1')).toBe('/api/releases/korvel/1.2.0%2Bb%2F1');
    expect(releaseNotesUrlForVersion('..')).toBe('/api/releases/korvel/%2E%2E');
    const cases: Array<[string, string | null, boolean]> = [
      ['1.2.0', null, false],
      ['', '1.0.0', false],
      ['1.2.0', 'v1.2.0', false],
      ['1.2.0', '1.1.0', true],
      ['v1.2.0', '', true],
    ];
    for (const [current, last, want] of cases) expect(shouldAutoShowReleaseNotes(current, last), `${current} ${last}`).toBe(want);
    expect(formatReleaseDate(null)).toBeNull();
    expect(formatReleaseDate('not a date')).toBeNull();
    expect(formatReleaseDate('2026-01-31')).toBe(
      new Date(2026, 0, 31).toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' }),
    );
  });

  it('fetches through the native command and treats every failure and blank notes as none', async () => {
    const answers: Record<string, unknown> = {
      '1.0.0': JSON.stringify({ version: 'v1.0.0', release_notes: '  ## Hi\n ', release_date: '2026-01-31' }),
      '1.1.0': JSON.stringify({ release_notes: 'x' }),
      '1.2.0': JSON.stringify({ version: '1.2.0', release_notes: '   \n ' }),
      '1.3.0': 'not json',
    };
    native.on('fetch_release_notes_cmd', ({ version }) => {
      if (!(String(version) in answers)) throw 'the release-notes service answered with status 404';
      return answers[String(version)];
    });
    expect(await fetchReleaseNotes('v1.0.0')).toEqual({ version: '1.0.0', release_notes: '## Hi', release_date: '2026-01-31' });
    expect(native.callsOf('fetch_release_notes_cmd')[0].args).toEqual({ version: '1.0.0' });
    expect(await fetchReleaseNotes('1.1.0')).toEqual({ version: '1.1.0', release_notes: 'x', release_date: null });
    expect(await fetchReleaseNotes('1.2.0')).toBeNull();
    expect(await fetchReleaseNotes('1.3.0')).toBeNull();
    expect(await fetchReleaseNotes('9.9.9')).toBeNull();
  });

  it('a fresh profile shows nothing and seeds the version; a new version shows once and records it', async () => {
    native.on('fetch_release_notes_cmd', ({ version }) => JSON.stringify({ version, release_notes: 'New things' }));
    const h = host();
    const m = new UpdateManager(
      h,
      service(async () => null),
    );
    await m.maybeAutoOpenWhatsNewModal();
    expect(h.opened).toEqual([]);
    expect(h.dismissed).toBe('1.4.0');
    h.appVersion = async () => 'v1.5.0';
    await m.maybeAutoOpenWhatsNewModal();
    expect(h.opened).toEqual(['1.5.0']);
    expect(h.dismissed).toBe('1.5.0');
    await m.maybeAutoOpenWhatsNewModal();
    expect(h.opened).toEqual(['1.5.0']);
  });

  it("waits for an open dialog to close; the What's new button records no dismissal", async () => {
    vi.useFakeTimers();
    native.on('fetch_release_notes_cmd', ({ version }) => JSON.stringify({ version, release_notes: 'N' }));
    const h = host();
    h.dismissed = '1.0.0';
    h.modalOpen = true;
    const m = new UpdateManager(
      h,
      service(async () => null),
    );
    const run = m.maybeAutoOpenWhatsNewModal();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.opened).toEqual([]);
    h.modalOpen = false;
    await vi.advanceTimersByTimeAsync(100);
    await run;
    expect(h.opened).toEqual(['1.4.0']);
    h.dismissed = '1.0.0';
    await m.openWhatsNewForCurrentVersion();
    expect(h.opened).toEqual(['1.4.0', '1.4.0']);
    expect(h.dismissed).toBe('1.0.0');
  });
});

describe('the Updates page', () => {
  it('shows the version, the latest-version status, an available update with its progress, and the error sentence', async () => {
    let answer: () => Promise<Update | null> = async () => null;
    const m = new UpdateManager(
      host(),
      service(() => answer()),
    );
    render(UpdatesSettingsPage, { updates: m });
    expect(await screen.findByText('v1.4.0')).toBeTruthy();
    await m.checkForUpdates();
    expect(await screen.findByText("You're on the latest version.")).toBeTruthy();
    answer = async () => update('2.0.0');
    await m.checkForUpdates();
    expect(await screen.findByText('Version 2.0.0 is ready to install.')).toBeTruthy();
    m.downloading = true;
    m.progress = 40;
    expect(await screen.findByText('Installing 40%')).toBeTruthy();
    m.downloading = false;
    answer = async () => {
      throw 'offline';
    };
    await m.checkForUpdates();
    expect(await screen.findByText("Couldn't check for updates right now. Try again shortly.")).toBeTruthy();
    expect(screen.queryByText('offline')).toBeNull();
  });
});

describe("the What's New dialog", () => {
  it('shows the version, the date and the notes, and "Got it" closes it', async () => {
    const onClose = vi.fn();
    render(WhatsNewModal, { version: '1.5.0', notes: '- Faster listing', date: 'January 31, 2026', onClose });
    expect(screen.getByText("What's new in v1.5.0")).toBeTruthy();
    expect(screen.getByText('January 31, 2026')).toBeTruthy();
    expect(screen.getByText('Faster listing')).toBeTruthy();
    screen.getByRole('button', { name: 'Got it' }).click();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("is opened by the window's host in the window's modals, its code loaded on the first opening", async () => {
    render(OverlayRoot);
    const windowHost = updateWindowHost(null);
    const closed = windowHost.openWhatsNew({ version: '1.5.0', release_notes: '- Faster listing', release_date: null });
    expect(await screen.findByText("What's new in v1.5.0")).toBeTruthy();
    expect(screen.getByText('Faster listing')).toBeTruthy();
    expect(windowHost.hasOpenModal()).toBe(true);
    screen.getByRole('button', { name: 'Got it' }).click();
    await closed;
    expect(windowHost.hasOpenModal()).toBe(false);
  });
});

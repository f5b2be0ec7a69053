import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { FakeNative, flush } from '../testing/fake-native';
import {
  afterDocksFilled,
  dismissLaunchFrame,
  frameMarkup,
  frameStyles,
  handOverLaunchFrame,
  keepLaunchFrame,
  LAUNCH_FRAME_COVER_ID,
  LAUNCH_FRAME_DOCK_PAINT_FRAMES,
  LAUNCH_FRAME_DOCKS_MS,
  LAUNCH_FRAME_DOCKS_RETRY_MS,
  LAUNCH_FRAME_FIRST_MS,
  LAUNCH_FRAME_ID,
  LAUNCH_FRAME_LATE_DOCKS_MS,
  LAUNCH_FRAME_SETTLE_MS,
  saveLaunchFrame,
  windowCheck,
} from './launch-frame';

const LAUNCH_SCRIPT = readFileSync(join(__dirname, '../../../static/launch-frame.js'), 'utf8');

let native: FakeNative;

beforeEach(() => {
  native = new FakeNative().install();
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  native.uninstall();
  document.body.innerHTML = '';
});

function mountInterface(html: string): HTMLElement {
  const root = document.createElement('div');
  root.setAttribute('style', 'display: contents');
  root.innerHTML = html;
  document.body.appendChild(root);
  return root;
}

describe('the copy of the window', () => {
  it('keeps what the window shows and nothing that finds, runs or fetches', () => {
    const root = mountInterface(`
      <div id="pane" data-testid="pane" class="pane">
        <div data-testid="file-row" class="row" aria-controls="menu-1">notes.txt</div>
        <script>alert(1)</script>
        <iframe srcdoc="x"></iframe>
        <canvas></canvas>
        <img class="own" src="/icons/folder.svg"><img class="thumb" src="blob:korvel://localhost/1"><img class="remote" src="https://example.com/a.png">
        <input class="path" value="/old"><input class="secret" type="password" value="pw">
        <div class="list" style="overflow:auto;height:10px"><div style="height:100px"></div></div>
      </div>`);
    (root.querySelector('input.path') as HTMLInputElement).value = '/typed/now';
    const list = root.querySelector('.list') as HTMLElement;
    list.scrollTop = 40;
    const holder = document.createElement('div');
    holder.innerHTML = frameMarkup(root) ?? '';

    expect(holder.querySelector('.row')?.textContent).toBe('notes.txt');
    expect(holder.querySelectorAll('[id], [data-testid], [aria-controls], script, iframe, canvas, link, meta')).toHaveLength(0);
    expect([...holder.querySelectorAll('img')].map((i) => i.className)).toEqual(['own']);
    expect(holder.querySelector('input.path')?.getAttribute('value')).toBe('/typed/now');
    expect(holder.querySelector('input.secret')?.hasAttribute('value')).toBe(false);
    expect(holder.querySelector('.list')?.getAttribute('data-launch-frame-scroll')).toBe('40,0');
    // The live interface is untouched.
    expect(root.querySelector('#pane [data-testid="file-row"]')).not.toBeNull();
  });

  it('carries the rules that can apply to what it shows', async () => {
    const style = document.createElement('style');
    style.textContent = `.shown { color: red; } .absent { color: blue; } .shown:hover { color: green; }
      .shown::before { content: "x"; } @media (min-width: 1px) { .shown { margin: 1px; } .absent { margin: 2px; } }
      @font-face { font-family: Test; src: url(/fonts/t.woff2); } .absent, .shown .inner { padding: 3px; }
      .shown:not(.absent) { border-width: 4px; } .inner:not(:is(.absent)) { border-width: 5px; } .absent .inner { border-width: 6px; }
      [data-kind=".absent"] { border-width: 7px; }`;
    document.head.appendChild(style);
    try {
      mountInterface('<div class="shown" data-kind=".absent"><span class="inner">a</span></div>');
      const css = await frameStyles();
      expect(css).toContain('color: red');
      expect(css).toContain('color: green');
      expect(css).toContain('content: "x"');
      expect(css).toContain('margin: 1px');
      expect(css).toContain('padding: 3px');
      expect(css).toContain('font-family: Test');
      expect(css).toContain('border-width: 4px');
      expect(css).toContain('border-width: 5px');
      expect(css).toContain('border-width: 7px');
      expect(css).not.toContain('border-width: 6px');
      expect(css).not.toContain('color: blue');
      expect(css).not.toContain('margin: 2px');
    } finally {
      style.remove();
    }
  });

  it('goes once the docks beside the rows show their modules, or after a while without them', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'performance'] });
    try {
      const copy = document.createElement('div');
      copy.id = LAUNCH_FRAME_ID;
      document.body.appendChild(copy);
      const root = mountInterface(
        '<aside data-dock="left"><div class="kor-module-surface"></div></aside><aside data-dock="right"><div class="kor-module-surface">No file selected</div></aside>',
      );
      let done = false;
      void afterDocksFilled().then(() => (done = true));
      await vi.advanceTimersByTimeAsync(100);
      expect(done).toBe(false);
      root.querySelector('[data-dock="left"] .kor-module-surface')!.innerHTML = '<nav>Favorites</nav>';
      await vi.advanceTimersByTimeAsync(32);
      expect(done).toBe(true);
      // A dock that never draws anything holds the copy for a second at most.
      root.querySelector('[data-dock="left"] .kor-module-surface')!.innerHTML = '<div></div>';
      let late = false;
      void afterDocksFilled().then(() => (late = true));
      await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_DOCKS_MS - 100);
      expect(late).toBe(false);
      await vi.advanceTimersByTimeAsync(200);
      expect(late).toBe(true);
      // A dock the copy shows that the interface has not built yet is waited for too.
      root.querySelector('[data-dock="left"]')!.remove();
      copy.attachShadow({ mode: 'open' }).innerHTML = '<aside data-dock="left"><div class="kor-module-surface">Favorites</div></aside>';
      let built = false;
      void afterDocksFilled().then(() => (built = true));
      await vi.advanceTimersByTimeAsync(100);
      expect(built).toBe(false);
      mountInterface('<aside data-dock="left"><div class="kor-module-surface"><nav>Favorites</nav></div></aside>');
      await vi.advanceTimersByTimeAsync(32);
      expect(built).toBe(true);
      // Without a copy there is nothing to wait for.
      copy.remove();
      let none = false;
      void afterDocksFilled().then(() => (none = true));
      await Promise.resolve();
      expect(none).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('past the wait, keeps only its pictures of the docks until their modules have drawn and painted, lets the pointer through, and goes early when the user acts', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'performance', 'setTimeout', 'clearTimeout'] });
    const FRAME = 16;
    try {
      const start = (): { copy: HTMLElement; gone: () => boolean } => {
        const copy = document.createElement('div');
        copy.id = LAUNCH_FRAME_ID;
        copy.style.visibility = 'visible';
        copy.attachShadow({ mode: 'open' }).innerHTML =
          '<div inert style="display:contents"><aside data-dock="left"><div class="kor-module-surface">Favorites</div></aside><aside data-dock="right"><div class="kor-module-surface">No file selected</div></aside><main>rows</main></div>';
        document.body.appendChild(copy);
        const cover = document.createElement('style');
        cover.id = LAUNCH_FRAME_COVER_ID;
        document.head.appendChild(cover);
        let gone = false;
        void handOverLaunchFrame().then(() => (gone = true));
        return { copy, gone: () => gone };
      };
      const dock = (copy: HTMLElement, position: string) => copy.shadowRoot!.querySelector<HTMLElement>(`[data-dock="${position}"]`)!;
      // The right dock draws in time; the left one (its code still loading) has no surface yet.
      const root = mountInterface('<aside data-dock="right"><div class="kor-module-surface">No file selected</div></aside>');
      const first = start();
      await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_DOCKS_MS + 100);
      expect(first.gone()).toBe(false);
      expect(document.getElementById(LAUNCH_FRAME_COVER_ID)).toBeNull();
      expect(first.copy.style.visibility).toBe('hidden');
      expect(first.copy.style.pointerEvents).toBe('none');
      expect(dock(first.copy, 'left').style.visibility).toBe('visible');
      expect(dock(first.copy, 'right').style.visibility).toBe('visible');
      // The dock's module draws: its picture stays while it paints, then the copy goes.
      root.insertAdjacentHTML('afterbegin', '<aside data-dock="left"><div class="kor-module-surface"><nav>Favorites</nav></div></aside>');
      await vi.advanceTimersByTimeAsync(FRAME * (LAUNCH_FRAME_DOCK_PAINT_FRAMES - 2));
      expect(first.copy.isConnected).toBe(true);
      await vi.advanceTimersByTimeAsync(FRAME * (LAUNCH_FRAME_DOCK_PAINT_FRAMES + 6));
      expect(first.gone()).toBe(true);
      expect(first.copy.isConnected).toBe(false);

      // Docks filled within the wait: only their pictures stay, for those few frames.
      const filled = start();
      await vi.advanceTimersByTimeAsync(FRAME * 3);
      expect(filled.copy.style.visibility).toBe('hidden');
      expect(filled.copy.isConnected).toBe(true);
      await vi.advanceTimersByTimeAsync(FRAME * (LAUNCH_FRAME_DOCK_PAINT_FRAMES + 6));
      expect(filled.copy.isConnected).toBe(false);

      // A press anywhere ends the last part at once; so does the bound, for a dock that never draws.
      root.querySelector('[data-dock="left"]')!.remove();
      const pressed = start();
      await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_DOCKS_MS + 100);
      expect(pressed.copy.isConnected).toBe(true);
      window.dispatchEvent(new Event('pointerdown'));
      await vi.advanceTimersByTimeAsync(100);
      expect(pressed.copy.isConnected).toBe(false);
      const never = start();
      await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_DOCKS_MS + LAUNCH_FRAME_LATE_DOCKS_MS - 100);
      expect(never.copy.isConnected).toBe(true);
      await vi.advanceTimersByTimeAsync(300);
      expect(never.copy.isConnected).toBe(false);

      // A copy that shows no dock goes whole.
      const bare = document.createElement('div');
      bare.id = LAUNCH_FRAME_ID;
      bare.style.visibility = 'visible';
      document.body.appendChild(bare);
      void handOverLaunchFrame();
      await vi.advanceTimersByTimeAsync(FRAME * 4);
      expect(bare.isConnected).toBe(false);
      expect(bare.style.visibility).toBe('visible');
    } finally {
      vi.useRealTimers();
    }
  });

  it('waits while something is open over the window', () => {
    const root = mountInterface('<div class="row">a</div><div role="dialog" aria-modal="true">Rename</div>');
    expect(frameMarkup(root)).toBeNull();
  });

  it('is handed over with the checks, the folders and whether dot files show, then marked', async () => {
    mountInterface('<div data-testid="file-row">a</div>');
    document.documentElement.setAttribute('data-theme', 'kor.default-dark');
    let sent: Record<string, unknown> | undefined;
    native.on('save_launch_frame_cmd', ({ frame }) => {
      sent = frame as Record<string, unknown>;
      return { saved: true };
    });
    await expect(saveLaunchFrame({ folders: ['/home/u'], dotFiles: true })).resolves.toBe(true);
    expect(sent?.folders).toEqual(['/home/u']);
    expect(sent?.dotFiles).toBe(true);
    expect(sent?.check).toMatchObject({ width: window.innerWidth, rows: true, root: [['data-theme', 'kor.default-dark']] });
    // The root's style goes with the copy, but not the word that the menu bar is in place: at the next
    // start the bar's row comes after the copy and moves the page.
    document.documentElement.setAttribute('style', '--kor-window-menu-inset: 0px; --accent-primary: red;');
    await saveLaunchFrame({ folders: ['/home/u'], dotFiles: true });
    expect((sent?.check as { root: Array<[string, string]> }).root).toEqual([
      ['data-theme', 'kor.default-dark'],
      ['style', '--accent-primary: red;'],
    ]);
    document.documentElement.setAttribute('style', '--kor-window-menu-inset: 0px;');
    await saveLaunchFrame({ folders: ['/home/u'], dotFiles: true });
    expect((sent?.check as { root: Array<[string, string]> }).root).toEqual([['data-theme', 'kor.default-dark']]);
    document.documentElement.removeAttribute('style');
    expect(performance.getEntriesByName('korvel:launch-frame-saved').length).toBeGreaterThan(0);

    // Nothing while the stored copy is still on top, or with no folder shown.
    const frame = document.createElement('div');
    frame.id = LAUNCH_FRAME_ID;
    document.body.prepend(frame);
    await expect(saveLaunchFrame({ folders: ['/home/u'], dotFiles: false })).resolves.toBe(false);
    await dismissLaunchFrame();
    expect(document.getElementById(LAUNCH_FRAME_ID)).toBeNull();
    await expect(saveLaunchFrame({ folders: [], dotFiles: false })).resolves.toBe(false);
    await flush();
  });
});

describe('keeping the copy current', () => {
  afterEach(() => vi.useRealTimers());

  it('keeps one soon after the first rows, then one once the window is left alone after a change', async () => {
    vi.useFakeTimers();
    mountInterface('<div data-testid="file-row">a</div>');
    let saves = 0;
    native.on('save_launch_frame_cmd', () => {
      saves++;
      return { saved: true };
    });
    let shown: { folders: string[]; dotFiles: boolean } | null = { folders: ['/home/u'], dotFiles: false };
    const stop = keepLaunchFrame(() => shown);
    await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_FIRST_MS + 1);
    expect(saves).toBe(1);

    // Each action starts the wait afresh; the copy comes once the window is left alone.
    window.dispatchEvent(new Event('pointerup'));
    await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_SETTLE_MS - 100);
    window.dispatchEvent(new Event('keyup'));
    await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_SETTLE_MS - 100);
    expect(saves).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(saves).toBe(2);

    // A theme change counts too; a window that shows more than folders keeps none.
    document.documentElement.setAttribute('data-theme', 'kor.other');
    shown = null;
    await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_SETTLE_MS);
    expect(saves).toBe(2);
    shown = { folders: ['/home/u'], dotFiles: false };
    document.documentElement.setAttribute('data-theme', 'kor.third');
    await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_SETTLE_MS);
    expect(saves).toBe(3);

    stop();
    window.dispatchEvent(new Event('pointerup'));
    await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_SETTLE_MS * 2);
    expect(saves).toBe(3);
  });

  it('waits for the docks: a copy taken while a dock module has drawn nothing would show that dock blank', async () => {
    vi.useFakeTimers();
    const root = mountInterface(
      '<aside data-dock="left"><div class="kor-module-surface"></div></aside><aside data-dock="right"><div class="kor-module-surface">No file selected</div></aside><div data-testid="file-row">a</div>',
    );
    let saves = 0;
    native.on('save_launch_frame_cmd', () => {
      saves++;
      return { saved: true };
    });
    await expect(saveLaunchFrame({ folders: ['/home/u'], dotFiles: false })).resolves.toBe(false);
    const stop = keepLaunchFrame(() => ({ folders: ['/home/u'], dotFiles: false }));
    await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_FIRST_MS + LAUNCH_FRAME_DOCKS_RETRY_MS * 3);
    expect(saves).toBe(0);
    root.querySelector('[data-dock="left"] .kor-module-surface')!.innerHTML = '<nav>Favorites</nav>';
    await vi.advanceTimersByTimeAsync(LAUNCH_FRAME_DOCKS_RETRY_MS + 1);
    expect(saves).toBe(1);
    stop();
  });
});

describe('the launch script', () => {
  function storedFrame(check: Record<string, unknown>): HTMLElement {
    const frame = document.createElement('div');
    frame.id = LAUNCH_FRAME_ID;
    frame.style.visibility = 'hidden';
    frame.setAttribute('data-check', JSON.stringify(check));
    frame.innerHTML = '<div class="row">a</div>';
    document.body.prepend(frame);
    return frame;
  }
  const run = () => new Function(LAUNCH_SCRIPT)();

  it('shows a copy made for this window, with its theme, and hides the interface beneath it while it is there', async () => {
    const check = {
      ...windowCheck(true),
      root: [
        ['data-theme', 'kor.default-dark'],
        ['onclick', 'x'],
      ],
    };
    const frame = storedFrame(check);
    const interfaceRoot = document.createElement('div');
    document.body.append(interfaceRoot);
    run();
    expect(frame.isConnected).toBe(true);
    expect(frame.style.visibility).toBe('visible');
    expect(document.documentElement.getAttribute('data-theme')).toBe('kor.default-dark');
    expect(document.documentElement.hasAttribute('onclick')).toBe(false);
    expect(getComputedStyle(interfaceRoot).visibility).toBe('hidden');
    expect(getComputedStyle(frame).visibility).toBe('visible');
    // The interface is uncovered first and paints beneath the copy; the copy goes a couple of frames later.
    const gone = dismissLaunchFrame();
    expect(document.getElementById(LAUNCH_FRAME_COVER_ID)).toBeNull();
    expect(getComputedStyle(interfaceRoot).visibility).not.toBe('hidden');
    expect(frame.isConnected).toBe(true);
    await gone;
    expect(frame.isConnected).toBe(false);
    interfaceRoot.remove();
  });

  it('waits for the interface to paint beneath it however slowly the frames come; a hidden window does not wait', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const callbacks: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => callbacks.push(cb));
    const paint = () => {
      for (const cb of callbacks.splice(0)) cb(0);
    };
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    try {
      const frame = storedFrame({ ...windowCheck(true) });
      const gone = dismissLaunchFrame();
      await vi.advanceTimersByTimeAsync(1000);
      paint();
      await vi.advanceTimersByTimeAsync(500);
      expect(frame.isConnected).toBe(true);
      paint();
      await vi.advanceTimersByTimeAsync(1);
      await gone;
      expect(frame.isConnected).toBe(false);
      visibility.mockReturnValue('hidden');
      const hidden = storedFrame({ ...windowCheck(true) });
      await dismissLaunchFrame();
      expect(hidden.isConnected).toBe(false);
    } finally {
      visibility.mockRestore();
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });

  it.each([
    ['another width', { width: window.innerWidth + 1 }],
    ['a height well off', { height: window.innerHeight + 100 }],
    ['the other colour scheme', { dark: !window.matchMedia('(prefers-color-scheme: dark)').matches }],
    ['another day', { day: '1999-1-1' }],
    ['another language', { language: 'xx' }],
  ])('drops a copy made for %s', (_what, change) => {
    const frame = storedFrame({ ...windowCheck(true), ...change });
    run();
    expect(frame.isConnected).toBe(false);
  });

  it('keeps a copy whose height is a few pixels off, and drops unreadable checks', () => {
    const near = storedFrame({ ...windowCheck(true), height: window.innerHeight + 16 });
    run();
    expect(near.isConnected).toBe(true);
    near.remove();
    const broken = storedFrame({});
    broken.setAttribute('data-check', '{');
    run();
    expect(broken.isConnected).toBe(false);
  });
});

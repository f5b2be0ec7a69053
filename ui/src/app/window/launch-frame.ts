// The main window's stored first frame. Once the window has painted its folders, a copy of what it
// shows is handed to the native side (`save_launch_frame_cmd`), which keeps it with a signature of
// those folders; at the next start the window's document carries the copy while the folders are
// unchanged, and the launch script (static/launch-frame.js) shows it before the interface's code has
// even loaded, when the window still matches what the copy assumed. The interface mounts underneath;
// `dismissLaunchFrame` takes the copy away once the interface's own rows are painted and the docks
// beside them show their modules (`afterDocksFilled`). No copy is kept while files are selected: the
// working interface restores no selection, so such a copy would not be its first frame; nor while a
// dock's module has drawn nothing yet: the next start would show that dock blank until the interface
// takes the copy's place.
//
// The copy is a picture, not a second interface: no scripts, frames, media or canvases, no ids or
// test ids, the live images only where they are the interface's own files, the inputs' current text
// and the scroll positions kept. It is shown in a shadow tree of its own, so that nothing that looks
// for the interface's elements finds one of the copy's.
import { invoke, listen } from '$framework';
import { PREFERENCES_CHANGED_EVENT } from '../preferences/preferences-events';
import { WINDOW_MENU_INSET_VAR } from '../commands/window-menu';

export const LAUNCH_FRAME_ID = 'korvel-launch-frame';
/** The launch script's style element that hides the interface while the copy covers it. */
export const LAUNCH_FRAME_COVER_ID = 'korvel-launch-frame-cover';
/** Timeline mark once a copy has been kept. */
export const LAUNCH_FRAME_SAVED_MARK = 'korvel:launch-frame-saved';

/** What the copy assumed of the window; static/launch-frame.js compares the same fields. */
export interface LaunchFrameCheck {
  width: number;
  height: number;
  ratio: number;
  dark: boolean;
  day: string;
  offset: number;
  language: string;
  rows: boolean;
  root: Array<[string, string]>;
}

const ROOT_ATTRIBUTES = ['data-theme', 'data-window-transparency', 'style'];
const DROPPED = 'script, iframe, frame, object, embed, video, audio, canvas, template, slot, link, meta, base, noscript';
const DROPPED_ATTRIBUTES = [
  'id',
  'data-testid',
  'autofocus',
  'for',
  'form',
  'aria-controls',
  'aria-labelledby',
  'aria-describedby',
  'aria-activedescendant',
  'aria-owns',
];
/** Something is open over the window (a dialog, a menu, a popover): the copy waits until it is gone. */
const TRANSIENT = '[aria-modal="true"], [role="dialog"], [role="alertdialog"], [role="menu"], [popover]:popover-open, .kor-cmd-bar__panel';

/**
 * The root's inline style as the copy keeps it: without the variable that tells the window's menu bar
 * is in place. At the next start the bar is not there yet when the copy shows; its row takes its room
 * later and moves the page down, and until then nothing may take the page's place as settled.
 */
function rootStyleForCopy(style: string): string {
  const probe = document.createElement('div');
  probe.setAttribute('style', style);
  probe.style.removeProperty(WINDOW_MENU_INSET_VAR);
  return probe.getAttribute('style')?.trim() ?? '';
}

export function windowCheck(rows: boolean): LaunchFrameCheck {
  const now = new Date();
  const root: Array<[string, string]> = [];
  for (const name of ROOT_ATTRIBUTES) {
    const value = document.documentElement.getAttribute(name);
    if (value === null) continue;
    if (name === 'style') {
      const kept = rootStyleForCopy(value);
      if (kept !== '') root.push([name, kept]);
    } else root.push([name, value]);
  }
  return {
    width: window.innerWidth,
    height: window.innerHeight,
    ratio: window.devicePixelRatio,
    dark: window.matchMedia('(prefers-color-scheme: dark)').matches,
    day: `${now.getFullYear()}-${now.getMonth() + 1}-${now.getDate()}`,
    offset: now.getTimezoneOffset(),
    language: navigator.language,
    rows,
    root,
  };
}

// Rules that matched once are kept from then on: a later copy may show those parts again.
const matchedRules = new WeakSet<CSSRule>();

/** `selector` as a test of what is on screen: no pseudo-elements, no states of the pointer or focus. */
function shownSelector(selector: string): string {
  return selector
    .replace(
      /::?(?:before|after|placeholder|marker|selection|backdrop|file-selector-button|first-line|first-letter|-webkit-[a-z-]+|-moz-[a-z-]+)(?:\([^)]*\))?/gi,
      '',
    )
    .replace(/:(?:focus-visible|focus-within|focus|hover|active|target|visited)\b/gi, '');
}

/**
 * Whether `part` (one selector of a list) needs a class that no element has: the classes of its last
 * compound, outside functional pseudo-classes and attribute tests. Selectors with escapes are left to
 * the full test.
 */
function needsAbsentClass(part: string, classes: ReadonlySet<string>): boolean {
  if (part.includes('\\')) return false;
  const last =
    part
      .replace(/\[[^\]]*\]/g, '')
      .replace(/:[\w-]+\([^()]*\)/g, '')
      .split(/[\s>+~]+/)
      .pop() ?? '';
  if (last.includes('(') || last.includes(')')) return false;
  for (const m of last.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) if (!classes.has(m[1])) return true;
  return false;
}

function ruleShown(rule: CSSStyleRule, classes: ReadonlySet<string>): boolean {
  if (matchedRules.has(rule)) return true;
  let shown = true;
  try {
    const parts = shownSelector(rule.selectorText)
      .split(',')
      .map((p) => p.trim() || '*');
    shown = parts.some((p) => !needsAbsentClass(p, classes) && document.querySelector(p) !== null);
  } catch {
    // a selector this test cannot take is kept
  }
  if (shown) matchedRules.add(rule);
  return shown;
}

/** The text of the rules in `rules` that can apply to what the window shows. */
function shownRules(rules: Iterable<CSSRule>, classes: ReadonlySet<string>, out: string[]): void {
  for (const rule of rules) {
    if (rule instanceof CSSStyleRule) {
      if (ruleShown(rule, classes)) out.push(rule.cssText);
    } else if (rule instanceof CSSMediaRule || rule instanceof CSSSupportsRule) {
      const inner: string[] = [];
      shownRules(rule.cssRules, classes, inner);
      if (inner.length) out.push(`${rule.cssText.slice(0, rule.cssText.indexOf('{'))}{${inner.join('\n')}}`);
    } else out.push(rule.cssText);
  }
}

/** How long one piece of the style work may hold the page's thread before it lets other work in. */
const STYLE_SLICE_MS = 8;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * The rules the copy needs: those of the document's style sheets that can apply to what it shows (the
 * copy lives in a shadow tree, where the document's sheets do not reach; the custom properties and the
 * inherited ones set on the document's root do). Testing every rule takes tens of milliseconds, so it
 * goes in slices between the page's other tasks.
 */
export async function frameStyles(): Promise<string> {
  const parts: string[] = [];
  const classes = new Set<string>();
  for (const el of document.querySelectorAll('[class]')) for (const c of el.classList) classes.add(c);
  let sliceStart = performance.now();
  for (const sheet of [...document.styleSheets]) {
    const owner = sheet.ownerNode;
    if (owner instanceof Element && owner.closest(`#${LAUNCH_FRAME_ID}`)) continue;
    let rules: CSSRule[];
    try {
      rules = [...sheet.cssRules];
    } catch {
      continue; // a sheet whose rules cannot be read adds nothing
    }
    for (const rule of rules) {
      shownRules([rule], classes, parts);
      if (performance.now() - sliceStart > STYLE_SLICE_MS) {
        await nextTask();
        sliceStart = performance.now();
      }
    }
  }
  // Text inside a style element cannot end it early.
  return parts.join('\n').replace(/<\/style/gi, '<\\/style');
}

function ownImage(src: string): boolean {
  try {
    const url = new URL(src, location.href);
    return url.origin === location.origin && !url.pathname.startsWith('/plugin-code/');
  } catch {
    return false;
  }
}

/** The copy's markup of `root` (the interface's container, styles apart), or null when something is open over the window. */
export function frameMarkup(root: Element): string | null {
  if (document.querySelector(TRANSIENT)) return null;
  const clone = root.cloneNode(true) as Element;
  // The live state that is not in the markup: scroll positions and the inputs' text.
  const live = [root, ...root.querySelectorAll('*')];
  const copied = [clone, ...clone.querySelectorAll('*')];
  for (let i = 0; i < live.length && i < copied.length; i++) {
    const from = live[i];
    const to = copied[i];
    if (from.scrollTop || from.scrollLeft)
      to.setAttribute('data-launch-frame-scroll', `${Math.round(from.scrollTop)},${Math.round(from.scrollLeft)}`);
    if (from instanceof HTMLInputElement && from.type !== 'password' && from.type !== 'file') to.setAttribute('value', from.value);
    if (from instanceof HTMLTextAreaElement) to.textContent = from.value;
  }
  for (const el of clone.querySelectorAll(DROPPED)) el.remove();
  for (const el of clone.querySelectorAll('input[type="password"]')) el.removeAttribute('value');
  for (const img of clone.querySelectorAll('img')) if (!ownImage(img.getAttribute('src') ?? '')) img.remove();
  for (const el of [clone, ...clone.querySelectorAll('*')]) {
    for (const name of DROPPED_ATTRIBUTES) el.removeAttribute(name);
    for (const attr of [...el.attributes]) if (attr.name.startsWith('on')) el.removeAttribute(attr.name);
  }
  return clone.innerHTML;
}

/** The interface's container: the element the application mounts into. */
function interfaceRoot(): Element | null {
  for (const child of document.body.children) if (child.id !== LAUNCH_FRAME_ID && child.tagName === 'DIV') return child;
  return null;
}

/** The folders a window shows, and whether it shows the entries whose names begin with ".". */
export interface ShownFolders {
  folders: readonly string[];
  dotFiles: boolean;
}

/**
 * Hands a copy of the window to the native side, which keeps it with the signatures of the folders it
 * shows; a window that shows anything else (a page, a dialog) keeps no copy. Resolves whether one was
 * kept.
 */
export async function saveLaunchFrame({ folders, dotFiles }: ShownFolders): Promise<boolean> {
  if (document.hidden || document.getElementById(LAUNCH_FRAME_ID) || folders.length === 0) return false;
  const root = interfaceRoot();
  if (!root || !docksDrawn(root)) return false;
  const markup = frameMarkup(root);
  if (markup === null) return false;
  const rows = !!root.querySelector('[data-testid="file-row"]');
  const styles = await frameStyles();
  // The stored copy is shown again meanwhile only if the page started over; nothing to keep then.
  if (document.getElementById(LAUNCH_FRAME_ID)) return false;
  const result = await invoke<{ saved: boolean; reason?: string }>('save_launch_frame_cmd', {
    frame: { markup: `<style>${styles}</style>${markup}`, check: windowCheck(rows), folders: [...folders], dotFiles },
  });
  if (result?.saved) {
    try {
      performance.mark(LAUNCH_FRAME_SAVED_MARK);
    } catch {
      // the timeline is optional
    }
  }
  return !!result?.saved;
}

/** How many frames the interface paints beneath the copy before the copy goes. */
export const LAUNCH_FRAME_HANDOVER_FRAMES = 2;

/** How long a shown window that paints no frame at all is waited for, at most. */
const HANDOVER_BOUND_MS = 2000;

/**
 * Resolves once the window has painted `LAUNCH_FRAME_HANDOVER_FRAMES` frames, however long a busy
 * machine takes to paint them: a wait that a timer of a few frames' length could end let the copy go
 * before the interface beneath it had painted, and the part still being painted showed blank. A
 * hidden window paints no frames and goes on at once; a shown one that never paints, after a while.
 */
function afterHandoverFrames(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') return Promise.resolve();
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, HANDOVER_BOUND_MS);
    let frames = 0;
    const next = () => (++frames >= LAUNCH_FRAME_HANDOVER_FRAMES ? setTimeout(finish, 0) : requestAnimationFrame(next));
    requestAnimationFrame(next);
  });
}

/**
 * Takes the stored copy away (the interface's own rows are painted, or it gave up waiting for them).
 * The interface was hidden beneath the copy and had painted nothing: uncovered and the copy removed in
 * one frame, a part of it whose painting was not done by the next frame (a dock's list, on a loaded
 * machine) showed blank for a few frames. So it is uncovered first, paints for a couple of frames
 * beneath the copy (which still covers the window), and then the copy goes. Resolves once it has.
 */
export async function dismissLaunchFrame(): Promise<void> {
  // The launch script's rule that hid the interface beneath the copy (it matches nothing without it).
  document.getElementById(LAUNCH_FRAME_COVER_ID)?.remove();
  if (!document.getElementById(LAUNCH_FRAME_ID)) return;
  await afterHandoverFrames();
  document.getElementById(LAUNCH_FRAME_ID)?.remove();
}

/** How long the copy waits for the docks' modules after the first rows at most. */
export const LAUNCH_FRAME_DOCKS_MS = 1000;

/** The docks the copy shows a module in (its positions). */
function docksOfCopy(copy: HTMLElement): Set<string> {
  const shown = new Set<string>();
  for (const dock of (copy.shadowRoot ?? copy).querySelectorAll('[data-dock]'))
    if (dock.querySelector('.kor-module-surface')) shown.add(dock.getAttribute('data-dock') ?? '');
  return shown;
}

/** Whether a dock's module surface has drawn something: a text, a picture or a field. */
function surfaceDrawn(surface: Element): boolean {
  return surface.textContent?.trim() !== '' || !!surface.querySelector('img, svg, canvas, input, textarea');
}

/** Whether the module of every dock in `root` has drawn something (the modules mount after the rows). */
export function docksDrawn(root: ParentNode = document): boolean {
  for (const surface of root.querySelectorAll('[data-dock] .kor-module-surface')) {
    if (surface.closest(`#${LAUNCH_FRAME_ID}`)) continue;
    if (!surfaceDrawn(surface)) return false;
  }
  return true;
}

/**
 * The docks the copy shows a module in whose module in the interface has not drawn yet: a dock the
 * interface has not built (its code still loading) has no surface to look at, and is among them.
 */
function unfilledDocks(copy: HTMLElement): Set<string> {
  const waiting = docksOfCopy(copy);
  for (const dock of document.querySelectorAll('[data-dock]')) {
    if (dock.closest(`#${LAUNCH_FRAME_ID}`)) continue;
    const surfaces = [...dock.querySelectorAll('.kor-module-surface')];
    if (surfaces.length > 0 && surfaces.every(surfaceDrawn)) waiting.delete(dock.getAttribute('data-dock') ?? '');
  }
  return waiting;
}

/** Whether every shown dock's module has drawn something, and every dock the copy shows a module in is there. */
function docksFilled(copy: HTMLElement): boolean {
  return docksDrawn() && unfilledDocks(copy).size === 0;
}

/**
 * Resolves once the docks beside the rows show their modules (their code comes in after the rows), so
 * that taking the copy away shows a window that looks as the copy did; at once without a copy.
 */
export function afterDocksFilled(timeoutMs = LAUNCH_FRAME_DOCKS_MS): Promise<void> {
  const copy = document.getElementById(LAUNCH_FRAME_ID);
  if (!copy) return Promise.resolve();
  const until = performance.now() + timeoutMs;
  return new Promise((resolve) => {
    const check = () => {
      if (docksFilled(copy) || performance.now() >= until) resolve();
      else requestAnimationFrame(check);
    };
    check();
  });
}

/**
 * How long the copy's picture of a dock stays, at most, once the rest of the copy has gone (its module
 * still loading, on a busy machine).
 */
export const LAUNCH_FRAME_LATE_DOCKS_MS = 5000;
/** How many frames the copy's picture of a dock stays after the dock's module has drawn, while it paints beneath. */
export const LAUNCH_FRAME_DOCK_PAINT_FRAMES = 6;
/** What the user does that ends the copy's last part at once: from then on the window is live everywhere. */
const LATE_DOCKS_ENDED_BY = ['pointerdown', 'keydown', 'wheel'] as const;

/**
 * Hands the window over from the stored copy to the interface once its first rows are painted. The
 * copy waits (up to `LAUNCH_FRAME_DOCKS_MS`) for the docks beside the rows to show their modules; then
 * it goes everywhere but over the docks, whose picture stays until each dock's module has drawn and has
 * had a few frames to paint: a module that had only just drawn when the whole copy went (its code comes
 * in after the rows) was not painted yet on a busy machine, and its dock showed blank for a frame or
 * two. The pointer passes through the copy meanwhile, so the window is live; the user's first press,
 * key or wheel ends it at once, and so does `LAUNCH_FRAME_LATE_DOCKS_MS`. Resolves once the copy has gone.
 */
export async function handOverLaunchFrame(): Promise<void> {
  await afterDocksFilled();
  const copy = document.getElementById(LAUNCH_FRAME_ID);
  const docks = copy ? docksOfCopy(copy) : new Set<string>();
  if (!copy || docks.size === 0) return dismissLaunchFrame();
  document.getElementById(LAUNCH_FRAME_COVER_ID)?.remove();
  await afterHandoverFrames();
  if (!copy.isConnected) return;
  copy.style.visibility = 'hidden';
  copy.style.pointerEvents = 'none';
  for (const dock of (copy.shadowRoot ?? copy).querySelectorAll<HTMLElement>('[data-dock]'))
    if (docks.has(dock.getAttribute('data-dock') ?? '')) dock.style.visibility = 'visible';
  await new Promise<void>((resolve) => {
    let done = false;
    let painted = 0;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(bound);
      for (const name of LATE_DOCKS_ENDED_BY) window.removeEventListener(name, finish, { capture: true });
      resolve();
    };
    const bound = setTimeout(finish, LAUNCH_FRAME_LATE_DOCKS_MS);
    for (const name of LATE_DOCKS_ENDED_BY) window.addEventListener(name, finish, { capture: true, passive: true });
    // Counted in the window's own frames, which a busy machine paints more slowly; a hidden window
    // paints none and has nothing to wait for.
    const check = () => {
      if (done) return;
      painted = unfilledDocks(copy).size === 0 ? painted + 1 : 0;
      if (!copy.isConnected || document.visibilityState === 'hidden' || painted > LAUNCH_FRAME_DOCK_PAINT_FRAMES) finish();
      else requestAnimationFrame(check);
    };
    check();
  });
  return dismissLaunchFrame();
}

/** How long after the first rows the first copy is kept (the work those rows put off is under way). */
export const LAUNCH_FRAME_FIRST_MS = 500;
/** How long the window stays untouched before a fresh copy is kept. */
export const LAUNCH_FRAME_SETTLE_MS = 1500;
/** While a dock's module has drawn nothing yet, the copy is tried again this much later, this many times. */
export const LAUNCH_FRAME_DOCKS_RETRY_MS = 250;
const DOCKS_RETRIES = 20;

/**
 * Keeps the main window's copy current: one soon after the first rows, then one each time the window
 * has been left alone for `LAUNCH_FRAME_SETTLE_MS` after something changed what it shows: the user did
 * something in it (opened a folder, sorted, switched a tab), the window was resized, the preferences
 * changed (in the settings window too), the theme changed. `folders` tells which folders the window
 * shows now, or null when it shows more than folders. Returns the stop.
 */
export function keepLaunchFrame(folders: () => ShownFolders | null): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  let retries = 0;
  const save = () => {
    timer = undefined;
    if (stopped) return;
    const shown = folders();
    if (!shown) return;
    // On a busy machine a dock's module can still be on its way when the first copy is due, and the
    // stored copy still over it.
    if (!docksDrawn() || document.getElementById(LAUNCH_FRAME_ID)) {
      if (retries++ < DOCKS_RETRIES) timer = setTimeout(save, LAUNCH_FRAME_DOCKS_RETRY_MS);
      return;
    }
    void saveLaunchFrame(shown).catch((error) => console.warn('The first frame was not kept', error));
  };
  const later = () => {
    if (stopped) return;
    if (timer) clearTimeout(timer);
    retries = 0;
    timer = setTimeout(save, LAUNCH_FRAME_SETTLE_MS);
  };
  const events = ['pointerup', 'keyup', 'wheel', 'resize'] as const;
  for (const name of events) window.addEventListener(name, later, { passive: true, capture: true });
  const theme = new MutationObserver(later);
  theme.observe(document.documentElement, { attributes: true });
  let unlisten: (() => void) | undefined;
  listen(PREFERENCES_CHANGED_EVENT, later).then(
    (un) => {
      if (stopped) un();
      else unlisten = un;
    },
    () => {},
  );
  timer = setTimeout(save, LAUNCH_FRAME_FIRST_MS);
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    for (const name of events) window.removeEventListener(name, later, { capture: true });
    theme.disconnect();
    unlisten?.();
  };
}

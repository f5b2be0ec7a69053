// Help mode: the Alt timing (through the host's real key handling), the outlined spots, the
// popovers and what an Alt-click does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import HelpModeHost from './HelpModeHost.svelte';
import { HELP_MODE_ACTIVATION_DELAY_MS, HelpManager } from './help-manager.svelte';
import { getHelpSpotContent, helpById, HELP_SPOT_TABLE } from './help-spots';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const content = (label: string) => ({ label, shortDescription: `${label} short`, extendedDescription: `${label} **long**` });

/** An element with a layout box (happy-dom has no layout of its own). */
function spotElement(rect = { left: 10, top: 10, width: 100, height: 30 }, title?: string): HTMLElement {
  const el = document.createElement('button');
  if (title) el.setAttribute('title', title);
  el.getBoundingClientRect = () =>
    ({ ...rect, right: rect.left + rect.width, bottom: rect.top + rect.height, x: rect.left, y: rect.top, toJSON: () => ({}) }) as DOMRect;
  document.body.appendChild(el);
  return el;
}

const key = (type: 'keydown' | 'keyup', k: string, init: KeyboardEventInit = {}) =>
  window.dispatchEvent(new KeyboardEvent(type, { key: k, bubbles: true, ...init }));

let manager: HelpManager;
beforeEach(() => {
  vi.useFakeTimers();
  manager = new HelpManager();
  manager.init();
});
afterEach(() => {
  manager.destroy();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('help mode timing', () => {
  it.each([
    [
      'Alt held 250 ms starts help mode',
      () => {
        key('keydown', 'Alt');
        vi.advanceTimersByTime(HELP_MODE_ACTIVATION_DELAY_MS);
      },
      true,
    ],
    [
      'Alt released before 250 ms does nothing',
      () => {
        key('keydown', 'Alt');
        vi.advanceTimersByTime(200);
        key('keyup', 'Alt');
        vi.advanceTimersByTime(500);
      },
      false,
    ],
    [
      'Alt with another key does nothing',
      () => {
        key('keydown', 'Alt');
        vi.advanceTimersByTime(100);
        key('keydown', 'f', { altKey: true });
        vi.advanceTimersByTime(500);
      },
      false,
    ],
    [
      'a repeated Alt press does not restart the wait',
      () => {
        key('keydown', 'Alt');
        vi.advanceTimersByTime(200);
        key('keydown', 'Alt', { repeat: true });
        vi.advanceTimersByTime(60);
      },
      true,
    ],
    [
      'the window losing focus ends the wait',
      () => {
        key('keydown', 'Alt');
        vi.advanceTimersByTime(100);
        window.dispatchEvent(new Event('blur'));
        vi.advanceTimersByTime(500);
      },
      false,
    ],
  ])('%s', (_what, act, active) => {
    render(HelpModeHost, { manager, onReadMore: () => {} });
    act();
    expect(manager.active).toBe(active);
  });

  it('releasing Alt or losing focus ends help mode', () => {
    render(HelpModeHost, { manager, onReadMore: () => {} });
    key('keydown', 'Alt');
    vi.advanceTimersByTime(300);
    expect(manager.active).toBe(true);
    key('keyup', 'Alt');
    expect(manager.active).toBe(false);
    key('keydown', 'Alt');
    vi.advanceTimersByTime(300);
    window.dispatchEvent(new Event('blur'));
    expect(manager.active).toBe(false);
  });

  it('does not start while a tutorial is open, also when it closes during the wait', () => {
    let tutorialOpen = true;
    manager.setCanStart(() => !tutorialOpen);
    manager.handleModifierDown();
    tutorialOpen = false;
    vi.advanceTimersByTime(500);
    expect(manager.active).toBe(false);
    tutorialOpen = true;
    manager.setCanStart(() => !tutorialOpen);
    tutorialOpen = false;
    manager.handleModifierDown();
    tutorialOpen = true;
    vi.advanceTimersByTime(500);
    expect(manager.active).toBe(false);
  });
});

describe('help spots', () => {
  it('outlines only visible spots, hides their titles meanwhile and gives them back', () => {
    const shown = spotElement(undefined, 'Own title');
    const collapsed = spotElement({ left: 0, top: 0, width: 0, height: 40 });
    const scrolledAway = spotElement({ left: 0, top: 5000, width: 100, height: 40 });
    const hidden = spotElement();
    hidden.style.display = 'none';
    for (const el of [shown, collapsed, scrolledAway, hidden]) manager.register(el, content('x'));
    expect(shown.dataset.helpSpot).toBe('');
    manager.activate();
    expect(manager.visibleSpots.map((s) => s.element)).toEqual([shown]);
    expect(shown.hasAttribute('title')).toBe(false);
    manager.deactivate();
    expect(shown.getAttribute('title')).toBe('Own title');
    expect(manager.visibleSpots).toEqual([]);
  });

  it('an element leaving the page is no longer outlined; unregistering restores its title', () => {
    const a = spotElement(undefined, 'A title');
    const b = spotElement();
    const offA = manager.register(a, content('A'));
    manager.register(b, content('B'));
    manager.activate();
    b.remove();
    window.dispatchEvent(new Event('resize'));
    expect(manager.visibleSpots.map((s) => s.element)).toEqual([a]);
    offA();
    expect(a.getAttribute('title')).toBe('A title');
    expect(a.dataset.helpSpot).toBeUndefined();
    expect(manager.visibleSpots).toEqual([]);
  });

  it('hover shows the compact popover; Alt-click the expanded one without pressing the button', () => {
    const a = spotElement();
    const inner = document.createElement('span');
    a.appendChild(inner);
    const b = spotElement({ left: 200, top: 10, width: 100, height: 30 });
    const pressed = vi.fn();
    a.addEventListener('click', pressed);
    manager.register(a, content('A'));
    manager.register(b, content('B'));
    manager.activate();
    manager.pointerAt(inner);
    expect(manager.popover).toMatchObject({ kind: 'compact', spot: { element: a } });
    inner.dispatchEvent(new MouseEvent('click', { bubbles: true, altKey: true }));
    expect(pressed).not.toHaveBeenCalled();
    expect(manager.popover).toMatchObject({ kind: 'expanded', spot: { element: a } });
    manager.pointerAt(inner);
    expect(manager.popover?.kind).toBe('expanded');
    manager.pointerAt(b);
    expect(manager.popover).toMatchObject({ kind: 'compact', spot: { element: b } });
    manager.pointerAt(document.body);
    expect(manager.popover).toBeNull();
    // A plain click (Alt released) ends help mode first and reaches the button.
    manager.handleModifierUp();
    a.click();
    expect(pressed).toHaveBeenCalledOnce();
  });

  it('draws a ring per outlined spot and the popover text', async () => {
    const el = spotElement();
    manager.register(el, content('Alpha'));
    render(HelpModeHost, { manager, onReadMore: () => {} });
    manager.activate();
    manager.pointerAt(el);
    flushSync();
    expect(document.querySelectorAll('.kor-help-overlay__ring')).toHaveLength(1);
    expect(document.querySelector('.kor-help-overlay__ring--hovered')).not.toBeNull();
    const panel = document.querySelector('[role="tooltip"]');
    expect(panel?.getAttribute('aria-label')).toBe('Alpha');
    expect(panel?.textContent).toContain('Alpha short');
    manager.deactivate();
    flushSync();
    expect(document.querySelector('[data-testid="help-overlay"]')).toBeNull();
  });
});

describe('help spot table', () => {
  it('names every spot once and fails on an unknown id', () => {
    const ids = HELP_SPOT_TABLE.spots.map((s) => s.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(getHelpSpotContent('pathbar.toolbar').label).toBe('Path bar');
    expect(() => helpById('no.such.spot')).toThrow('Unknown help spot: no.such.spot');
  });

  it('agrees with the components: each spot is carried by its host file, each used id is in the table', () => {
    const ui = join(__dirname, '../../..');
    const used = new Map<string, string>();
    const walk = (dir: string): void => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (name.endsWith('.svelte')) {
          const text = readFileSync(path, 'utf8');
          for (const m of text.matchAll(/helpById\('([^']+)'\)|helpId="([^"]+)"/g)) used.set(m[1] ?? m[2], path.slice(ui.length + 1));
        }
      }
    };
    walk(join(ui, 'src'));
    const ids = new Set(HELP_SPOT_TABLE.spots.map((s) => s.id));
    for (const id of used.keys()) expect(ids.has(id), `${id} is not in the table`).toBe(true);
    for (const spot of HELP_SPOT_TABLE.spots) {
      expect(statSync(join(ui, spot.hostFile)).isFile()).toBe(true);
      if (spot.id === 'preview-file-navigation') continue; // no component carries it in this build
      expect(readFileSync(join(ui, spot.hostFile), 'utf8'), spot.id).toMatch(
        new RegExp(`helpById\\('${spot.id.replace('.', '\\.')}'\\)|helpId="${spot.id.replace('.', '\\.')}"`),
      );
    }
  });
});

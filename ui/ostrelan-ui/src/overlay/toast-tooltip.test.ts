import { fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import OverlayRoot from '../test/OverlayRoot.svelte';
import { motionMs } from './motion';
import TooltipOverlay from './TooltipOverlay.svelte';
import { ToastManager } from './toast.svelte';
import { getTooltipManager, tooltip } from './tooltip.svelte';

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps the last five of six and replaces a shown id in place with a fresh duration', () => {
    const t = new ToastManager();
    for (let i = 1; i <= 6; i++) t.add({ message: `m${i}` });
    expect(t.toasts.map((x) => x.id)).toEqual(['toast-2', 'toast-3', 'toast-4', 'toast-5', 'toast-6']);

    vi.advanceTimersByTime(3000);
    t.add({ id: 'toast-4', message: 'again', variant: 'success' });
    expect(t.toasts.map((x) => x.id)).toEqual(['toast-2', 'toast-3', 'toast-4', 'toast-5', 'toast-6']);
    expect(t.toasts[2]).toMatchObject({ message: 'again', variant: 'success' });
    vi.advanceTimersByTime(1000); // the others reach their 4 s
    expect(t.toasts.map((x) => x.id)).toEqual(['toast-4']);
    vi.advanceTimersByTime(2999);
    expect(t.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(t.toasts).toHaveLength(0);
  });

  it('keeps a toast with duration 0 until dismissed; variants and clear', () => {
    const t = new ToastManager(3);
    const sticky = t.add({ message: 'sticky', duration: 0 });
    t.error('bad', { duration: -1 });
    vi.advanceTimersByTime(60_000);
    expect(t.toasts.map((x) => [x.message, x.variant])).toEqual([
      ['sticky', 'default'],
      ['bad', 'error'],
    ]);
    t.dismiss(sticky);
    expect(t.toasts).toHaveLength(1);
    t.info('i');
    t.clear();
    expect(t.toasts).toHaveLength(0);
  });

  it('draws each toast as an alert whose action runs and then dismisses it', async () => {
    vi.useRealTimers();
    let overlays!: { toast: ToastManager };
    render(OverlayRoot, { onready: (o: { toast: ToastManager }) => (overlays = o) });
    const ran = vi.fn();
    overlays.toast.clear();
    overlays.toast.warning('Disk almost full', { description: '<b>5 %</b> left', action: { label: 'Open', onclick: ran } });
    flushSync();
    const el = document.querySelector('.kor-toast')!;
    expect(el.getAttribute('role')).toBe('alert');
    expect(el.querySelector('.kor-toast__description')?.textContent).toBe('<b>5 %</b> left');
    expect(el.querySelector('[data-icon]')?.getAttribute('data-icon')).toBe('carbon:warning-filled');
    await fireEvent.click(el.querySelector('.kor-toast__action')!);
    expect(ran).toHaveBeenCalledOnce();
    expect(overlays.toast.toasts).toHaveLength(0);
    document.body.innerHTML = '';
  });
});

describe('tooltips', () => {
  const manager = getTooltipManager();
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    manager.hideImmediately();
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  function buttons() {
    const a = document.createElement('button');
    const b = document.createElement('button');
    document.body.append(a, b);
    const da = tooltip('First')(a);
    const db = tooltip({ content: 'Second', placement: 'top' })(b);
    return { a, b, detach: () => (da?.(), db?.()) };
  }

  it('shows after 400 ms, not when left earlier, and switches to a neighbour at once', () => {
    const { a, b } = buttons();
    a.dispatchEvent(new PointerEvent('pointerenter'));
    vi.advanceTimersByTime(399);
    a.dispatchEvent(new PointerEvent('pointerleave'));
    vi.advanceTimersByTime(1000);
    expect(manager.visible).toBe(false);

    a.dispatchEvent(new PointerEvent('pointerenter'));
    vi.advanceTimersByTime(400);
    expect([manager.visible, manager.content]).toEqual([true, 'First']);

    a.dispatchEvent(new PointerEvent('pointerleave'));
    b.dispatchEvent(new PointerEvent('pointerenter'));
    expect([manager.visible, manager.content, manager.placement]).toEqual([true, 'Second', 'top']);
    vi.advanceTimersByTime(1);
    expect(manager.element).toBe(b);

    b.dispatchEvent(new PointerEvent('pointerleave'));
    vi.advanceTimersByTime(0);
    expect(manager.visible).toBe(false);
  });

  it('hides at once on click and when its element goes; a disabled tooltip installs nothing', () => {
    const { a, detach } = buttons();
    a.dispatchEvent(new PointerEvent('pointerenter'));
    vi.advanceTimersByTime(400);
    a.dispatchEvent(new MouseEvent('click'));
    expect(manager.visible).toBe(false);
    a.dispatchEvent(new PointerEvent('pointerenter'));
    detach();
    vi.advanceTimersByTime(400);
    expect(manager.visible).toBe(false);

    const c = document.createElement('button');
    expect(tooltip({ content: 'x', disabled: true })(c)).toBeUndefined();
    expect(tooltip('')(c)).toBeUndefined();
  });

  it('draws a follow-cursor tooltip near the bottom-right corner up and to the left of the pointer', () => {
    render(OverlayRoot, {});
    const el = document.createElement('button');
    document.body.append(el);
    const { innerWidth: w, innerHeight: h } = window;
    manager.pointer = { x: w - 24, y: h - 18 };
    manager.show(el, 'Hi <script>bad()</script><b>there</b>\nsecond');
    vi.advanceTimersByTime(400);
    flushSync();
    const tip = document.querySelector<HTMLElement>('.kor-tooltip')!;
    expect(tip.getAttribute('role')).toBe('tooltip');
    // Unmeasured size is 100 × 32: x = pointer − 100 − 12, y = pointer − 32 − 16.
    expect([tip.style.left, tip.style.top]).toEqual([`${w - 24 - 112}px`, `${h - 18 - 48}px`]);
    expect(tip.innerHTML.replace(/<!---->/g, '')).toBe('Hi <b>there</b><br>second');
  });

  it('draws nothing while suppressed', () => {
    let suppressed = true;
    render(TooltipOverlay, { shouldSuppress: () => suppressed });
    manager.show(document.body, 'x');
    vi.advanceTimersByTime(400);
    flushSync();
    expect(manager.visible).toBe(true);
    expect(document.querySelector('.kor-tooltip')).toBeNull();
  });
});

describe('reduced motion', () => {
  it('turns overlay transitions off', () => {
    expect(motionMs(200)).toBe(0);
  });
});

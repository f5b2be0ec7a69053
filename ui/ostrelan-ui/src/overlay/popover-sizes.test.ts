import { fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import FieldHarness from '../test/FieldHarness.svelte';
import OverlayRoot from '../test/OverlayRoot.svelte';
import { buttonSizing, controlIconSize, controlShell, multilineSizing } from '../sizes';
import { rectFrom } from './position';
import { PopoverManager } from './popover.svelte';
import type { Overlays } from './setup';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('popover manager', () => {
  it('replaces an open popover silently and calls onClose on close', () => {
    const m = new PopoverManager();
    const first = vi.fn();
    const second = vi.fn();
    m.open({ anchor: rectFrom({ left: 0, top: 0, width: 10, height: 10 }), onClose: first });
    m.open({ anchor: rectFrom({ left: 0, top: 0, width: 10, height: 10 }), onClose: second });
    expect(m.state).toMatchObject({ placement: 'top', offset: 8, flip: true, dismissible: true, ariaLabel: 'Popover' });
    m.close();
    expect([first.mock.calls.length, second.mock.calls.length, m.isOpen]).toEqual([0, 1, false]);
  });

  it('the host closes on a press on its backdrop but not inside the panel, and on Escape', async () => {
    let overlays!: Overlays;
    render(OverlayRoot, { onready: (o: Overlays) => (overlays = o) });
    const onClose = vi.fn();
    overlays.popover.open({ anchor: document.body, onClose, ariaLabel: 'Details' });
    flushSync();
    const panel = document.querySelector<HTMLElement>('.kor-popover')!;
    expect(panel.getAttribute('aria-label')).toBe('Details');
    await fireEvent.pointerDown(panel);
    expect(overlays.popover.isOpen).toBe(true);
    await fireEvent.pointerDown(document.querySelector('.kor-popover-backdrop')!);
    expect(onClose).toHaveBeenCalledOnce();
    overlays.popover.open({ anchor: document.body, dismissible: false });
    flushSync();
    await fireEvent.pointerDown(document.querySelector('.kor-popover-backdrop')!);
    expect(overlays.popover.isOpen).toBe(true);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(overlays.popover.isOpen).toBe(false);
  });
});

describe('control sizes', () => {
  it('follow the scale rows; lg text inherits, icon-only buttons are square', () => {
    expect(['xs', 'sm', 'md', 'lg'].map((s) => controlIconSize(s as 'xs'))).toEqual([12, 14, 16, 20]);
    expect(buttonSizing('lg', false, false)).toContain('font-size: inherit;');
    expect(buttonSizing('md', true, true)).toContain('width: 28px; padding: 0;');
    expect(buttonSizing('sm', false, true)).toContain('padding: 0 8px 0 4px;');
    expect(controlShell('md')).toContain('height: 28px; padding: 0 8px; font-size: 14px;');
    expect(multilineSizing('lg')).toContain('padding: 8px 10px;');
  });

  it('reduced motion zeroes the durations and shortens every animation', () => {
    const css = readFileSync(join(import.meta.dirname, '../styles/base.css'), 'utf8');
    const block = css.slice(css.indexOf('@media (prefers-reduced-motion: reduce)'));
    expect(block).toContain('--duration-normal: 0ms;');
    expect(block).toContain('animation-duration: 0.01ms !important;');
    expect(block).toContain('animation-iteration-count: 1 !important;');
    expect(block).toContain('scroll-behavior: auto !important;');
  });
});

describe('FormField', () => {
  it('hands the control its id and the describing, invalid and required states', () => {
    const { container, getByText } = render(FieldHarness, { error: 'Required field', required: true });
    const input = container.querySelector('input')!;
    expect(input.id).toMatch(/^field-[a-z0-9]{5}$/);
    expect(container.querySelector('label')?.getAttribute('for')).toBe(input.id);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-required')).toBe('true');
    expect(document.getElementById(input.getAttribute('aria-describedby')!)?.textContent).toBe('Required field');
    expect(getByText('Required field').getAttribute('aria-live')).toBe('polite');
    document.body.innerHTML = '';
    const plain = render(FieldHarness, {});
    expect(plain.container.querySelector('input')!.hasAttribute('aria-describedby')).toBe(false);
  });
});

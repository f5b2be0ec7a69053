import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { ColorPickSession, getColorLibrary } from './color-library.svelte';
import ColorPickerTrigger from './ColorPickerTrigger.svelte';
import { applyViewportFixedPosition, placePanel, resolvePortaledOverlayHost } from '../portaled-overlay.logic';

describe('colour pick sessions', () => {
  it('records only the last rgb colour of an opening, and nothing after a theme colour', () => {
    const s = new ColorPickSession();
    s.pickRgb({ r: 1, g: 0, b: 0 });
    s.pickRgb({ r: 2, g: 0, b: 0 });
    s.pickRgb({ r: 3, g: 0, b: 0 });
    expect(s.close()).toEqual({ r: 3, g: 0, b: 0 });
    expect(s.close()).toBeUndefined();
    s.pickRgb({ r: 1, g: 2, b: 3 });
    s.forget();
    expect(s.close()).toBeUndefined();
  });
});

describe('placement helpers', () => {
  it('finds the host container of a trigger', () => {
    const layer = document.createElement('div');
    layer.className = 'kor-context-menu-layer';
    const menu = document.createElement('div');
    menu.className = 'kor-context-menu-panel';
    const inner = document.createElement('button');
    menu.appendChild(inner);
    layer.appendChild(menu);
    document.body.appendChild(layer);
    expect(resolvePortaledOverlayHost(inner)).toBe(layer);
    const plainMenu = document.createElement('div');
    plainMenu.setAttribute('role', 'menu');
    const b2 = document.createElement('button');
    plainMenu.appendChild(b2);
    document.body.appendChild(plainMenu);
    expect(resolvePortaledOverlayHost(b2)).toBe(plainMenu);
    plainMenu.remove();
    layer.remove();
    expect(resolvePortaledOverlayHost(null)).toBe(document.body);
    const modal = document.createElement('div');
    modal.setAttribute('aria-modal', 'true');
    const b = document.createElement('button');
    modal.appendChild(b);
    document.body.appendChild(modal);
    expect(resolvePortaledOverlayHost(b)).toBe(modal);
    modal.remove();
  });

  it('corrects for a containing block and flips panels at the viewport edges', () => {
    const panel = document.createElement('div');
    panel.getBoundingClientRect = () => ({ top: 30, left: 10 }) as DOMRect;
    applyViewportFixedPosition(panel, 100, 50);
    expect([panel.style.top, panel.style.left]).toEqual(['70px', '40px']);
    const t = { top: 500, bottom: 528, left: 700, right: 728, width: 28, height: 28 };
    expect(placePanel(t, { width: 384, height: 300 }, { width: 800, height: 600 })).toEqual({ top: 196, left: 408 });
    expect(placePanel({ ...t, top: 10, bottom: 38 }, { width: 100, height: 300 }, { width: 800, height: 600 }, 'top-end')).toEqual({
      top: 42,
      left: 628,
    });
  });
});

describe('ColorPickerTrigger', () => {
  it('applies picks at once and records the last rgb pick on closing', async () => {
    const onChange = vi.fn();
    const view = render(ColorPickerTrigger, { value: null, onChange });
    const button = view.getByLabelText('Change color');
    await fireEvent.click(button);
    const dialog = document.querySelector('[role="dialog"][aria-label="Color picker"]')!;
    expect(dialog).toBeTruthy();
    await fireEvent.click(dialog.querySelector('[aria-label="Purple"]')!);
    expect(onChange).toHaveBeenLastCalledWith({ kind: 'theme', token: 'purple' });
    const hex = dialog.querySelector('[aria-label="Hex"]') as HTMLInputElement;
    await fireEvent.focus(hex);
    hex.value = '102030';
    await fireEvent.input(hex);
    await fireEvent.blur(hex);
    expect(onChange).toHaveBeenLastCalledWith({ kind: 'rgb', r: 16, g: 32, b: 48 });
    await fireEvent.keyDown(document, { key: 'Escape' });
    expect(document.querySelector('[aria-label="Color picker"]')).toBeNull();
    expect(getColorLibrary().recentColors[0]).toEqual({ kind: 'rgb', r: 16, g: 32, b: 48 });
  });
});

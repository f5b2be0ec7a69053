import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import StandardModal from './StandardModal.svelte';
import ExternalComponentAdapter from './ExternalComponentAdapter.svelte';
import DropIndicator from './DropIndicator.svelte';
import { chipOverflow, edgeAutoScrollDelta, nextChipOffset, previousChipOffset, revealChipOffset } from './compact-chip-scroll-strip.logic';
import { pressStartsWindowDrag } from '../attachments/window-drag-region';

describe('StandardModal', () => {
  it('has no footer without buttons or a footer start', () => {
    const view = render(StandardModal, { title: 'T', showCancel: false, showConfirm: false });
    expect(view.container.querySelector('.standard-modal__footer')).toBeNull();
  });

  it('disables both buttons while loading and reports clicks otherwise', async () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    const view = render(StandardModal, { title: 'T', subtitle: 'long subtitle', loading: true, onCancel, onConfirm });
    const buttons = [...view.container.querySelectorAll<HTMLButtonElement>('.standard-modal__footer button')];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true]);
    await view.rerender({ title: 'T', loading: false, confirmDisabled: false, onCancel, onConfirm });
    await fireEvent.click(view.getByText('Save'));
    await fireEvent.click(view.getByText('Cancel'));
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(onCancel).toHaveBeenCalledOnce();
    expect(view.container.querySelector('.standard-modal')!.getAttribute('style')).toContain('width: 500px');
  });
});

describe('ExternalComponentAdapter', () => {
  it('swallows a throwing create and leaves an empty container', () => {
    const view = render(ExternalComponentAdapter, {
      component: {
        create: () => {
          throw new Error('boom');
        },
      },
    });
    expect(view.container.querySelector('.external-component')!.childElementCount).toBe(0);
  });

  it('creates, updates and destroys the plugin instance', async () => {
    const update = vi.fn();
    const destroy = vi.fn();
    const create = vi.fn((target: HTMLElement) => {
      target.textContent = 'plugin';
      return { update, destroy };
    });
    const view = render(ExternalComponentAdapter, { props: { component: { create }, props: { a: 1 } } });
    expect(view.container.textContent).toContain('plugin');
    expect(update).not.toHaveBeenCalled();
    await view.rerender({ props: { component: { create }, props: { a: 2 } } });
    await tick();
    expect(update).toHaveBeenLastCalledWith({ a: 2 });
    view.unmount();
    expect(destroy).toHaveBeenCalled();
  });
});

describe('DropIndicator', () => {
  it('draws nothing for invalid targets', () => {
    expect(render(DropIndicator, { active: true, type: 'invalid' }).container.querySelector('.drop-indicator')).toBeNull();
    expect(render(DropIndicator, { active: true }).container.querySelector('.drop-indicator')).toBeTruthy();
  });
});

describe('chip strip', () => {
  it('shows arrows only where it can scroll', () => {
    expect(chipOverflow(0, 300, 300)).toEqual({ left: false, right: false });
    expect(chipOverflow(99.5, 400, 300)).toEqual({ left: true, right: false });
    expect(chipOverflow(10, 400, 300)).toEqual({ left: true, right: true });
  });

  it('steps from chip to chip and reveals focused chips', () => {
    const chips = [
      { left: 8, width: 100 },
      { left: 120, width: 100 },
      { left: 232, width: 100 },
    ];
    expect(nextChipOffset(chips, 0, 100)).toBe(8);
    expect(nextChipOffset(chips, 119, 100)).toBe(100);
    expect(nextChipOffset(chips, 300, 100)).toBe(100);
    expect(previousChipOffset(chips, 100, 100)).toBe(8);
    expect(previousChipOffset(chips, 9, 100)).toBe(0);
    expect(revealChipOffset(chips[0], 50, 200)).toBe(8);
    expect(revealChipOffset(chips[2], 0, 200)).toBe(132);
    expect(revealChipOffset(chips[1], 0, 250)).toBeUndefined();
    expect(edgeAutoScrollDelta(110, 100, 500)).toBe(-12);
    expect(edgeAutoScrollDelta(470, 100, 500)).toBe(12);
    expect(edgeAutoScrollDelta(300, 100, 500)).toBe(0);
  });
});

describe('window drag region', () => {
  it('starts only on primary presses outside controls', () => {
    const region = document.createElement('div');
    region.innerHTML = '<span class="plain">x</span><button><span class="in">b</span></button><label>l</label><div role="button">r</div>';
    const at = (sel: string, button = 0) => pressStartsWindowDrag({ button, target: region.querySelector(sel) });
    expect(at('.plain')).toBe(true);
    expect(at('.plain', 2)).toBe(false);
    expect(at('.in')).toBe(false);
    expect(at('label')).toBe(false);
    expect(at('[role="button"]')).toBe(false);
  });
});

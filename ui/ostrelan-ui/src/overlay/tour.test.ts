import { fireEvent, render } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import '../test/setup';
import TourHarness from '../test/TourHarness.svelte';

const steps = [1, 2, 3].map((n) => ({ target: () => null, title: `Step ${n}` }));
const state = () => document.querySelector<HTMLElement>('[data-current]')!.dataset;

describe('the guided tour', () => {
  it('walks forwards and backwards with the arrow keys and ends once after the last step', async () => {
    const onClose = vi.fn();
    const onChange = vi.fn();
    render(TourHarness, { steps, onClose, onChange });
    await fireEvent.keyDown(window, { key: 'ArrowLeft' });
    await new Promise((r) => setTimeout(r, 50));
    expect(state().current).toBe('0');
    for (let i = 1; i <= 2; i++) {
      await fireEvent.keyDown(window, { key: 'ArrowRight' });
      await vi.waitFor(() => expect(state().current).toBe(String(i)));
    }
    expect(document.querySelector('.kor-tour__button--primary')?.textContent).toBe('Finish');
    await fireEvent.keyDown(window, { key: 'ArrowRight' });
    await vi.waitFor(() => expect(state().open).toBe('false'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([1, 2]);
  });

  it('a second Next during a navigation is ignored', async () => {
    render(TourHarness, { steps, onClose: vi.fn(), onChange: vi.fn() });
    const next = () => document.querySelector<HTMLButtonElement>('.kor-tour__button--primary')!.click();
    next();
    next();
    await new Promise((r) => setTimeout(r, 100));
    expect(state().current).toBe('1');
  });
});

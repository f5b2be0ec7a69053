import { fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import Checkbox from './Checkbox.svelte';
import NumberInput from './NumberInput.svelte';
import RadioGroup from './RadioGroup.svelte';
import Select from './Select.svelte';
import Slider from './Slider.svelte';
import StarRating from './StarRating.svelte';
import StatusCheckbox from './StatusCheckbox.svelte';
import TextInput from './TextInput.svelte';
import Button from './Button.svelte';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('NumberInput', () => {
  it('commits typed text read as a number, clamped, and min for non-numbers', async () => {
    const onchange = vi.fn();
    const { container } = render(NumberInput, { value: 5, min: 1, max: 10, onchange });
    const input = container.querySelector('input')!;
    for (const [text, expected] of [
      ['abc', 1],
      ['25', 10],
      ['3', 3],
    ] as const) {
      await fireEvent.input(input, { target: { value: text } });
      await fireEvent.change(input);
      expect(onchange).toHaveBeenLastCalledWith(expected);
    }
  });

  it('commits 0 for an empty field without a minimum; arrow keys step', async () => {
    const onchange = vi.fn();
    const { container } = render(NumberInput, { value: 2, step: 0.5, onchange });
    const input = container.querySelector('input')!;
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(onchange).toHaveBeenLastCalledWith(2.5);
    await fireEvent.input(input, { target: { value: '' } });
    await fireEvent.change(input);
    expect(onchange).toHaveBeenLastCalledWith(0);
  });

  it('repeats a held step after 400 ms every 75 ms and stops, disabled, at the limit', async () => {
    vi.useFakeTimers();
    const onchange = vi.fn();
    const { getByLabelText } = render(NumberInput, { value: 8, min: 1, max: 10, onchange });
    const up = getByLabelText('Increase') as HTMLButtonElement;
    expect(up.tabIndex).toBe(-1);
    await fireEvent.pointerDown(up, { button: 0 });
    expect(onchange.mock.calls.map((c) => c[0])).toEqual([9]);
    vi.advanceTimersByTime(399);
    expect(onchange).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(76);
    expect(onchange.mock.calls.map((c) => c[0])).toEqual([9, 10]);
    vi.advanceTimersByTime(1000);
    flushSync();
    expect(onchange).toHaveBeenCalledTimes(2);
    expect(up.disabled).toBe(true);
    expect((getByLabelText('Decrease') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('Select', () => {
  const options = [
    { value: 'a', label: 'Alpha' },
    { value: 'b', label: 'Beta' },
    { value: 'c', label: 'Gamma', disabled: true },
    { value: 'd', label: 'Delta' },
    { value: 'e', label: 'Epsilon' },
  ];
  const highlighted = () => document.querySelector('[data-highlighted="true"]')?.getAttribute('data-value');
  const listbox = () => document.querySelector<HTMLElement>('[role="listbox"]');

  it('skips a disabled option and wraps to the first choosable one', async () => {
    const { getByRole } = render(Select, { options, value: 'b' });
    const trigger = getByRole('button');
    await fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    expect(highlighted()).toBe('b');
    await fireEvent.keyDown(listbox()!, { key: 'ArrowDown' });
    expect(highlighted()).toBe('d');
    await fireEvent.keyDown(listbox()!, { key: 'ArrowDown' });
    await fireEvent.keyDown(listbox()!, { key: 'ArrowDown' });
    expect(highlighted()).toBe('a');
    await fireEvent.keyDown(listbox()!, { key: 'ArrowUp' });
    expect(highlighted()).toBe('e');
  });

  it('opens on the first choosable option when nothing is selected; Escape closes and focuses the trigger', async () => {
    const { getByRole } = render(Select, { options: [{ value: 'x', label: 'X', disabled: true }, ...options] });
    const trigger = getByRole('button');
    expect(trigger.textContent).toContain('Select...');
    await fireEvent.click(trigger);
    expect(highlighted()).toBe('a');
    await fireEvent.keyDown(listbox()!, { key: 'Escape' });
    expect(listbox()).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it('reports the chosen value, closes, and closes on a click outside the list', async () => {
    const onchange = vi.fn();
    const { getByRole } = render(Select, { options, onchange, name: 'greek', value: 'a' });
    await fireEvent.click(getByRole('button'));
    await fireEvent.click(document.querySelector('[data-value="d"]')!);
    expect(onchange).toHaveBeenCalledWith('d');
    expect(listbox()).toBeNull();
    await fireEvent.click(getByRole('button'));
    await fireEvent.click(document.querySelector('[data-value="c"]')!); // disabled: nothing
    expect(onchange).toHaveBeenCalledTimes(1);
    await fireEvent.click(document.querySelector('.kor-select-layer')!);
    expect(listbox()).toBeNull();
    expect(document.querySelector<HTMLInputElement>('input[name="greek"]')?.value).toBe('a');
  });
});

describe('checkboxes', () => {
  it('a checkbox reports clicks, Space and Enter and announces mixed', async () => {
    const onchange = vi.fn();
    const { getByRole, getByText } = render(Checkbox, { checked: false, indeterminate: true, label: 'All', onchange });
    const box = getByRole('checkbox');
    expect(box.getAttribute('aria-checked')).toBe('mixed');
    await fireEvent.click(box);
    await fireEvent.keyDown(box, { key: ' ' });
    await fireEvent.keyDown(box, { key: 'Enter' });
    await fireEvent.click(getByText('All'));
    expect(onchange).toHaveBeenCalledTimes(4);
  });

  it('a status checkbox snaps between first and last, and walks with Command', async () => {
    const onchange = vi.fn();
    const states = [
      { key: 'open', label: 'Open' },
      { key: 'started', label: 'Started', color: 'var(--color-option-blue)', icon: 'carbon:play' },
      { key: 'closed', label: 'Closed' },
    ];
    const { getByRole } = render(StatusCheckbox, { activeKey: 'open', states, ariaLabelPrefix: 'Task', onchange });
    const button = getByRole('button');
    expect(button.getAttribute('aria-label')).toBe('Task: Open');
    await fireEvent.click(button);
    expect(onchange.mock.calls.at(-1)?.[0]).toBe('closed');
    await fireEvent.click(button, { metaKey: true });
    expect(onchange.mock.calls.at(-1)?.[0]).toBe('open');
    await fireEvent.click(button, { ctrlKey: true });
    expect(onchange.mock.calls.at(-1)?.[0]).toBe('started');
    expect(button.getAttribute('aria-label')).toBe('Task: Started');
  });

  it('shows the fallback character for an unknown key', () => {
    const { getByRole } = render(StatusCheckbox, { activeKey: 'weird', fallbackChar: 'W', ariaLabelPrefix: 'Task' });
    expect(getByRole('button').textContent).toBe('W');
    expect(getByRole('button').getAttribute('aria-label')).toBe('Task: Other');
  });
});

describe('RadioGroup', () => {
  it('moves to the next enabled option with arrows, keeping only the selected radio tabbable', async () => {
    const onchange = vi.fn();
    const options = [
      { value: 'a', label: 'A', disabled: true },
      { value: 'b', label: 'B' },
      { value: 'c', label: 'C' },
    ];
    const { getAllByRole, getByRole } = render(RadioGroup, { options, value: 'c', onchange });
    expect(getAllByRole('radio').map((r) => r.tabIndex)).toEqual([-1, -1, 0]);
    await fireEvent.keyDown(getByRole('radiogroup'), { key: 'ArrowDown' });
    expect(onchange).toHaveBeenLastCalledWith('b');
    await fireEvent.keyDown(getByRole('radiogroup'), { key: 'ArrowLeft' });
    expect(onchange).toHaveBeenLastCalledWith('b');
  });
});

describe('Slider', () => {
  it('shows a value between ticks at the nearest tick with its label, and reports tick values', async () => {
    const onchange = vi.fn();
    const ticks = [
      { value: 0, label: 'Off' },
      { value: 50, label: 'Half' },
      { value: 100, label: 'Max' },
    ];
    const { container } = render(Slider, { value: 60, ticks, showValue: true, onchange });
    const input = container.querySelector('input')!;
    expect([input.min, input.max, input.step, input.value]).toEqual(['0', '2', '1', '1']);
    expect(container.querySelector('.kor-slider__value')?.textContent).toBe('Half');
    await fireEvent.input(input, { target: { value: '2' } });
    expect(onchange).toHaveBeenLastCalledWith(100);
  });
});

describe('StarRating', () => {
  function stars(props: Record<string, unknown>) {
    const view = render(StarRating, props);
    const all = [...view.container.querySelectorAll<HTMLElement>('[data-star]')];
    for (const s of all)
      s.getBoundingClientRect = () =>
        ({ left: 0, top: 0, width: 20, height: 20, right: 20, bottom: 20, x: 0, y: 0, toJSON() {} }) as DOMRect;
    return { ...view, all };
  }

  it('clears the current rating and reports half stars from the left half', async () => {
    const onchange = vi.fn();
    const { all } = stars({ rating: 3, onchange });
    await fireEvent.click(all[2], { clientX: 15 });
    expect(onchange).toHaveBeenLastCalledWith(0);
    const half = stars({ rating: 3, allowHalf: true, onchange }).all;
    await fireEvent.click(half[3], { clientX: 4 });
    expect(onchange).toHaveBeenLastCalledWith(3.5);
  });

  it('keeps ArrowUp at the maximum and is inert when read-only', async () => {
    const onchange = vi.fn();
    const { getByRole } = stars({ rating: 5, onchange });
    const slider = getByRole('slider');
    expect(slider.getAttribute('aria-label')).toBe('Rating: 5 out of 5 stars');
    await fireEvent.keyDown(slider, { key: 'ArrowUp' });
    expect(onchange).toHaveBeenLastCalledWith(5);
    document.body.innerHTML = '';
    const ro = stars({ rating: 2, readonly: true, onchange });
    expect(ro.getByRole('slider').hasAttribute('tabindex')).toBe(false);
    await fireEvent.click(ro.all[0]);
    expect(onchange).toHaveBeenCalledTimes(1);
  });
});

describe('TextInput and Button', () => {
  it('clears on demand, but never when read-only', async () => {
    const oninput = vi.fn();
    const onchange = vi.fn();
    const { getByLabelText, container } = render(TextInput, { value: 'abc', clearable: true, oninput, onchange });
    await fireEvent.click(getByLabelText('Clear input'));
    expect([oninput.mock.calls.at(-1)?.[0], onchange.mock.calls.at(-1)?.[0]]).toEqual(['', '']);
    expect(document.activeElement).toBe(container.querySelector('input'));
    document.body.innerHTML = '';
    const ro = render(TextInput, { value: 'abc', clearable: true, readonly: true });
    expect(ro.queryByLabelText('Clear input')).toBeNull();
  });

  it('reports each keystroke and the commit', async () => {
    const oninput = vi.fn();
    const onchange = vi.fn();
    const { container } = render(TextInput, { value: '', oninput, onchange });
    const input = container.querySelector('input')!;
    await fireEvent.input(input, { target: { value: 'a' } });
    await fireEvent.input(input, { target: { value: 'ab' } });
    await fireEvent.change(input);
    expect(oninput.mock.calls.map((c) => c[0])).toEqual(['a', 'ab']);
    expect(onchange).toHaveBeenCalledWith('ab');
  });

  it('a loading button is disabled with a spinning glyph; a link button opens safely', () => {
    const loading = render(Button, { loading: true, icon: 'mdi:home' });
    const button = loading.container.querySelector('button')!;
    expect(button.disabled).toBe(true);
    expect(button.querySelector('[data-icon]')?.getAttribute('data-icon')).toBe('ostrelan-mono:refresh');
    const link = render(Button, { props: { href: 'https://example.org', target: '_blank' } });
    expect(link.container.querySelector('a')?.getAttribute('rel')).toBe('noopener noreferrer');
    const iconOnly = render(Button, { icon: 'mdi:home', iconOnly: true, size: 'lg', title: 'Home' });
    const square = iconOnly.container.querySelector<HTMLElement>('button')!;
    expect([square.style.width, square.style.height]).toEqual(['32px', '32px']);
    expect(square.getAttribute('aria-label')).toBe('Home');
  });
});

describe('ButtonGroup', () => {
  it('runs a segment once per click, ignores disabled and loading ones, and marks the active one', async () => {
    const { default: ButtonGroup } = await import('./ButtonGroup.svelte');
    const a = vi.fn();
    const b = vi.fn();
    const c = vi.fn();
    const { container } = render(ButtonGroup, {
      items: [
        { label: 'List', onclick: a, active: true },
        { label: 'Grid', onclick: b, disabled: true },
        { label: 'Board', onclick: c, loading: true },
      ],
    });
    const buttons = [...container.querySelectorAll('button')];
    for (const button of buttons) await fireEvent.click(button);
    expect([a.mock.calls.length, b.mock.calls.length, c.mock.calls.length]).toEqual([1, 0, 0]);
    expect(buttons[0].getAttribute('aria-pressed')).toBe('true');
  });
});

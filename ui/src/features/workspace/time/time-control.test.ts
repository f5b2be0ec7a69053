import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';

const invoke = vi.fn();
vi.mock('$framework', async (original) => ({ ...(await original<object>()), invoke: (...a: unknown[]) => invoke(...a) }));

import TimeControl from './TimeControl.svelte';
import TimeValueInput from './TimeValueInput.svelte';
import TimeStopwatchToastHost from './TimeStopwatchToastHost.svelte';
import { timeStopwatches } from './time-stopwatch.svelte';
import type { TimeStopwatchTarget } from './time-value.logic';

const target: TimeStopwatchTarget = {
  workspaceId: 'w1',
  workspacePath: '/ws',
  filePath: '/ws/report.pdf',
  filename: 'report.pdf',
  propertyId: 'p-time',
  propertyName: 'Time',
};

const fields = (root: ParentNode) => [...root.querySelectorAll<HTMLInputElement>('.kor-time-picker__field')];
const shown = (root: ParentNode) =>
  fields(root)
    .map((f) => f.value)
    .join(':');
const button = (root: ParentNode, label: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);

async function commitField(input: HTMLInputElement, text: string) {
  await fireEvent.input(input, { target: { value: text } });
  await fireEvent.blur(input);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2025-03-07T10:00:00Z'));
  invoke.mockReset();
  invoke.mockImplementation(async (_cmd: string, args: Record<string, unknown>) => ({
    cell: { propertyId: args.propertyId, value: args.value },
    dependentDeltas: [],
  }));
});
afterEach(() => {
  cleanup();
  timeStopwatches.reset();
  vi.useRealTimers();
});

describe('TimeControl', () => {
  it('commits picked durations: unchanged sends nothing, 00:00:00 clears', async () => {
    const onchange = vi.fn();
    const { container, rerender } = render(TimeControl, { props: { target, value: 3600, onchange } });
    expect(shown(container)).toBe('01:00:00');
    const [hours, minutes, seconds] = fields(container);
    await commitField(minutes, '30');
    expect(onchange).toHaveBeenLastCalledWith(5400);
    await rerender({ target, value: 5400, onchange });
    onchange.mockClear();
    await commitField(hours, '01');
    expect(onchange).not.toHaveBeenCalled();
    await commitField(hours, '0');
    await rerender({ target, value: 1800, onchange });
    await commitField(minutes, '0');
    expect(onchange).toHaveBeenLastCalledWith(undefined);
    await rerender({ target, value: undefined, onchange });
    await commitField(seconds, '00');
    expect(onchange).toHaveBeenCalledTimes(2);
  });

  it('shows 100 hours in full', () => {
    const { container } = render(TimeControl, { props: { target, value: 360000 } });
    expect(shown(container)).toBe('100:00:00');
  });

  it('runs a stopwatch from the shown value: picker locked, ticking, paused total stored, card in the window', async () => {
    const onchange = vi.fn();
    const { container } = render(TimeControl, { props: { target, value: 3600, onchange } });
    const host = render(TimeStopwatchToastHost, {});
    expect(host.container.querySelector('.kor-stopwatch-card')).toBeNull();
    const start = button(container, 'Start stopwatch')!;
    expect(start.tabIndex).toBe(-1);
    await fireEvent.click(start);
    expect(fields(container).every((f) => f.disabled)).toBe(true);
    expect(button(container, 'Pause stopwatch')).not.toBeNull();
    expect(button(container, 'Stop stopwatch')).not.toBeNull();
    vi.advanceTimersByTime(90_000);
    flushSync();
    expect(shown(container)).toBe('01:01:30');
    const card = host.container.querySelector<HTMLElement>('.kor-stopwatch-card')!;
    expect(card.textContent).toContain('report.pdf');
    expect(card.textContent).toContain('01:01:30');
    expect(card.querySelector('.kor-stopwatch-card__name')!.getAttribute('title')).toBe('report.pdf');

    await fireEvent.click(button(host.container, 'Pause stopwatch for report.pdf')!);
    expect(invoke).toHaveBeenCalledWith('set_file_property_value_cmd', {
      workspacePath: '/ws',
      filePath: '/ws/report.pdf',
      filename: 'report.pdf',
      propertyId: 'p-time',
      value: { valueNumber: 3690 },
    });
    await tick();
    expect(card.textContent).toContain('01:01:30 · Paused');
    expect(button(host.container, 'Play stopwatch for report.pdf')).not.toBeNull();
    expect(button(container, 'Play stopwatch')).not.toBeNull();
    vi.advanceTimersByTime(5000);
    flushSync();
    expect(shown(container)).toBe('01:01:30');
    expect(onchange).not.toHaveBeenCalled();
  });

  it('keeps the stopped total on screen before the stored value arrives', async () => {
    const { container, rerender } = render(TimeControl, { props: { target, value: 60 } });
    const host = render(TimeStopwatchToastHost, {});
    await fireEvent.click(button(container, 'Start stopwatch')!);
    vi.advanceTimersByTime(30_000);
    const stop = [...host.container.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Stop')!;
    await fireEvent.click(stop);
    await tick();
    expect(host.container.querySelector('.kor-stopwatch-card')).toBeNull();
    expect(shown(container)).toBe('00:01:30');
    expect(fields(container).some((f) => f.disabled)).toBe(false);
    await rerender({ target, value: 90 });
    expect(shown(container)).toBe('00:01:30');
  });

  it('brings the card back paused when the stop cannot be saved', async () => {
    invoke.mockRejectedValue(new Error('refused'));
    const { container } = render(TimeControl, { props: { target, value: undefined } });
    const host = render(TimeStopwatchToastHost, {});
    await fireEvent.click(button(container, 'Start stopwatch')!);
    vi.advanceTimersByTime(12_000);
    await fireEvent.click(button(container, 'Stop stopwatch')!);
    await vi.waitFor(() => expect(host.container.textContent).toContain('00:00:12 · Paused'));
    expect(shown(container)).toBe('00:00:12');
  });

  it('keeps pointer presses and clicks from the row, and selects the pressed field', async () => {
    const rowClick = vi.fn();
    const { container } = render(TimeControl, { props: { target, value: 65 } });
    for (const type of ['pointerdown', 'mousedown', 'click', 'dblclick']) container.addEventListener(type, rowClick);
    const control = container.querySelector<HTMLElement>('.kor-time-control')!;
    await fireEvent.pointerDown(control);
    await fireEvent.click(control);
    await fireEvent.dblClick(control);
    const minutes = fields(container)[1];
    const pressed = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    minutes.dispatchEvent(pressed);
    expect(rowClick).not.toHaveBeenCalled();
    expect(pressed.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(minutes);
    expect([minutes.selectionStart, minutes.selectionEnd]).toEqual([0, 2]);
  });

  it('hides an idle empty picker and emphasises a running stopwatch', async () => {
    const { container, rerender } = render(TimeControl, {
      props: { target, value: undefined, hideIdleEmpty: true, emphasizeRunning: true },
    });
    const control = () => container.querySelector('.kor-time-control')!;
    expect(control().classList.contains('kor-time-control--idle-empty')).toBe(true);
    await rerender({ target, value: 5, hideIdleEmpty: true, emphasizeRunning: true });
    expect(control().classList.contains('kor-time-control--idle-empty')).toBe(false);
    await fireEvent.click(button(container, 'Start stopwatch')!);
    expect(control().classList.contains('kor-time-control--emphasize')).toBe(true);
  });
});

describe('TimeValueInput', () => {
  it('uses the same commit rule without stopwatch actions', async () => {
    const onchange = vi.fn();
    const { container } = render(TimeValueInput, { value: 3909, onchange });
    expect(shown(container)).toBe('01:05:09');
    expect(container.querySelector('button')).toBeNull();
    const [, , seconds] = fields(container);
    await commitField(seconds, '09');
    expect(onchange).not.toHaveBeenCalled();
    await commitField(seconds, '10');
    expect(onchange).toHaveBeenLastCalledWith(3910);
  });
});

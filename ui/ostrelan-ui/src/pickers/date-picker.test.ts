import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import DatePickerAdvanced from './DatePickerAdvanced.svelte';

const dayButton = (container: HTMLElement, date: Date) =>
  [...container.querySelectorAll<HTMLButtonElement>('.kor-date-picker__day')].find(
    (b) => b.getAttribute('aria-label') === date.toLocaleDateString(),
  )!;

describe('DatePickerAdvanced', () => {
  it('chooses a range by two clicks in either order and blocks days past the limit', async () => {
    const onchange = vi.fn();
    const start = { startDate: new Date(2026, 2, 1), endDate: null, includeTime: false, includeEndDate: true };
    const view = render(DatePickerAdvanced, { value: start, onchange, weekStartsOn: 1, maxDate: new Date(2026, 2, 25, 18, 0) });
    const days = view.container.querySelectorAll('.kor-date-picker__day');
    expect(days).toHaveLength(42);
    expect(days[6].textContent).toBe('1');
    expect(view.getByText('Mar 2026')).toBeTruthy();
    expect(dayButton(view.container, new Date(2026, 2, 25)).disabled).toBe(false);
    expect(dayButton(view.container, new Date(2026, 2, 26)).disabled).toBe(true);
    await fireEvent.click(dayButton(view.container, new Date(2026, 2, 20)));
    expect(onchange).toHaveBeenLastCalledWith(
      'START_DATE_CHANGE',
      expect.objectContaining({ startDate: new Date(2026, 2, 20), endDate: null }),
    );
    await fireEvent.click(dayButton(view.container, new Date(2026, 2, 10)));
    expect(onchange).toHaveBeenLastCalledWith(
      'END_DATE_CHANGE',
      expect.objectContaining({ startDate: new Date(2026, 2, 10), endDate: new Date(2026, 2, 20) }),
    );
    await fireEvent.click(dayButton(view.container, new Date(2026, 2, 26)));
    expect(onchange).toHaveBeenCalledTimes(2);
    await fireEvent.click(view.getByText('Clear'));
    expect(onchange).toHaveBeenLastCalledWith('CLEAR', expect.objectContaining({ startDate: null, endDate: null }));
  });

  it('switches between month and year grids and flips its toggles', async () => {
    const onchange = vi.fn();
    const view = render(DatePickerAdvanced, {
      value: { startDate: new Date(2026, 2, 7), endDate: null, includeTime: false, includeEndDate: false },
      onchange,
    });
    expect((view.getByLabelText('Start date') as HTMLInputElement).value).toBe('2026/03/07');
    await fireEvent.click(view.getByText('Mar 2026'));
    await fireEvent.click(view.getByText('2026'));
    expect(view.getByText('2016–2027')).toBeTruthy();
    await fireEvent.click(view.getByText('2020'));
    await fireEvent.click(view.getByText('Jul'));
    expect(view.getByText('Jul 2020')).toBeTruthy();
    await fireEvent.keyDown(view.getByRole('switch', { name: /End date/ }), { key: 'Enter' });
    expect(onchange).toHaveBeenLastCalledWith('INCLUDE_END_DATE_CHANGE', expect.objectContaining({ includeEndDate: true }));
    await fireEvent.click(view.getByRole('switch', { name: /Include time/ }));
    expect(onchange).toHaveBeenLastCalledWith('INCLUDE_TIME_CHANGE', expect.objectContaining({ includeTime: true }));
  });
});

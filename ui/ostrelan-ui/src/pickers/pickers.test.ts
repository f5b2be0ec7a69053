import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import ColorPicker from './ColorPicker.svelte';
import TimePicker from './TimePicker.svelte';

async function typeInto(input: HTMLInputElement, text: string) {
  await fireEvent.focus(input);
  input.value = text;
  await fireEvent.input(input);
  await fireEvent.blur(input);
}

describe('ColorPicker', () => {
  it('commits hex and channel fields, ignoring text that does not qualify', async () => {
    const onchange = vi.fn();
    const hex = render(ColorPicker, { value: '#123456', onchange });
    await typeInto(hex.getByLabelText('Hex') as HTMLInputElement, 'fff');
    expect(onchange).toHaveBeenLastCalledWith('#ffffff');
    hex.unmount();

    onchange.mockClear();
    const rgb = render(ColorPicker, { value: '#123456', format: 'rgb', onchange });
    const r = rgb.getByLabelText('R') as HTMLInputElement;
    await typeInto(r, '300');
    expect(onchange).not.toHaveBeenCalled();
    expect(r.value).toBe('18');
    await typeInto(rgb.getByLabelText('B') as HTMLInputElement, '0');
    expect(onchange).toHaveBeenLastCalledWith('#123400');
  });

  it('disables adding a preset the current colour already has, and reports deletes', async () => {
    const onpresetadd = vi.fn();
    const onpresetdelete = vi.fn();
    const view = render(ColorPicker, { value: '#3b82f6', onpresetadd, onpresetdelete });
    const add = view.getByLabelText('Color already in presets') as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    expect(view.getByText('right click to remove')).toBeTruthy();
    await fireEvent.contextMenu(view.getByLabelText('Blue'));
    expect(onpresetdelete).toHaveBeenCalledWith(expect.objectContaining({ id: 'blue' }));
    await view.rerender({ value: '#101010', onpresetadd, onpresetdelete });
    await fireEvent.click(view.getByLabelText('Add current color to presets'));
    expect(onpresetadd).toHaveBeenCalledWith('#101010');
  });

  it('gives custom swatches their own pick action', async () => {
    const onchange = vi.fn();
    const onpick = vi.fn();
    const view = render(ColorPicker, {
      value: 'var(--option-red)',
      onchange,
      customColors: { label: 'Theme Colors', description: 'd', colors: [{ id: 'red', name: 'Red', value: 'var(--option-red)', onpick }] },
      showPresets: false,
    });
    const swatch = view.getAllByLabelText('Red').find((el) => el.classList.contains('kor-color-picker__swatch'))!;
    expect(swatch.classList.contains('kor-color-picker__swatch--selected')).toBe(true);
    await fireEvent.click(swatch);
    expect(onpick).toHaveBeenCalled();
    expect(onchange).not.toHaveBeenCalled();
  });
});

describe('TimePicker', () => {
  it('shows and edits a 12-hour clock', async () => {
    const onchange = vi.fn();
    const view = render(TimePicker, { hour: 0, minute: 30, onchange });
    const hours = view.getByLabelText('Hours') as HTMLInputElement;
    expect(hours.value).toBe('12');
    expect((view.getByLabelText('Minutes') as HTMLInputElement).value).toBe('30');
    expect((view.getByLabelText('AM or PM') as HTMLSelectElement).value).toBe('AM');
    await typeInto(hours, '13');
    expect(onchange).toHaveBeenLastCalledWith(1, 30);
    const meridiem = view.getByLabelText('AM or PM') as HTMLSelectElement;
    meridiem.value = 'PM';
    await fireEvent.change(meridiem);
    expect(onchange).toHaveBeenLastCalledWith(13, 30);
    await typeInto(view.getByLabelText('Minutes') as HTMLInputElement, '75');
    expect(onchange).toHaveBeenLastCalledWith(13, 0);
  });

  it('takes long durations', async () => {
    const onchange = vi.fn();
    const view = render(TimePicker, { mode: 'duration', hour: 1, minute: 2, second: 3, onchange });
    const hours = view.getByLabelText('Hours') as HTMLInputElement;
    expect(hours.value).toBe('01');
    await typeInto(hours, '100');
    await tick();
    expect(onchange).toHaveBeenLastCalledWith(100, 2, 3);
    expect(hours.value).toBe('100');
  });
});

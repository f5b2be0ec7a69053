export * from './color.logic';
export * from './date.logic';
export { default as ColorPicker } from './ColorPicker.svelte';
export { default as DatePickerAdvanced } from './DatePickerAdvanced.svelte';
export { default as DatePicker } from './DatePicker.svelte';
export { default as TimePicker } from './TimePicker.svelte';

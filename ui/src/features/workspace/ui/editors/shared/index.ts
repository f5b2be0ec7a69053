// Pieces shared by the details and main editors.
export { default as OptionSelect } from './OptionSelect.svelte';
export { default as OptionChips } from './OptionChips.svelte';
export { default as RelationListPanel } from './RelationListPanel.svelte';
export { default as RelationPicker } from './RelationPicker.svelte';
export { default as TrailingAction } from './TrailingAction.svelte';
export { default as TrailingActionOverlay } from './TrailingActionOverlay.svelte';
export { default as NumberField } from './NumberField.svelte';
export {
  keepSpaceInTextField,
  suppressDetailsRowSpaceActivation,
  focusAndSelectTextField,
  containKeysOutsideTextFields,
} from './text-field-keys';
export * from './relation-list-panel.logic';
export * from './number-entry.logic';
export * from './date-entry.logic';
export * from './rating.logic';
export { openCellUrl } from './open-link';

// The shared widgets under one import: the kit's controls together with the interface's own.
export {
  Button,
  Select,
  ButtonDropdown,
  ButtonGroup,
  Badge,
  StarRating,
  NumberInput,
  CollapsibleSection,
  CheckboxToggle,
  Slider,
  Checkbox,
} from 'ostrelan-ui';
export { default as StandardModal } from './StandardModal.svelte';
export { default as KorvelWarningModal } from './KorvelWarningModal.svelte';
export { default as OperationProgress } from './OperationProgress.svelte';
export { default as CompactChipScrollStrip } from './CompactChipScrollStrip.svelte';
export { default as DropIndicator } from './DropIndicator.svelte';
export { default as MetadataHtmlContent } from './MetadataHtmlContent.svelte';
export { default as IdentityEditor } from './IdentityEditor.svelte';
export { default as ExternalComponentAdapter } from './ExternalComponentAdapter.svelte';
export { default as ColorPickerTrigger } from './color-picker/ColorPickerTrigger.svelte';
export { confirmProtectedFolderMove } from './korvel-warning';
export * from './icon-picker';
export * from './portaled-overlay.logic';
export * from './builtin-button-groups';

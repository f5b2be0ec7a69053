export { default as PromptWithValidation } from './PromptWithValidation.svelte';
export { default as ChooseDialog } from './ChooseDialog.svelte';

export { SelectionService, type SelectionChange, type SelectionListener } from './selection-service.svelte';
export {
  ItemGestures,
  SLOW_CLICK_MAX_MS,
  SLOW_CLICK_MIN_MS,
  currentSelectionIndex,
  moveSelectionByArrow,
  resolveListArrowNavigationIndex,
  type GestureSelection,
  type ItemClickModifiers,
  type ItemClickOutcome,
  type ItemClickSurface,
  type ItemGestureHost,
} from './item-gestures';

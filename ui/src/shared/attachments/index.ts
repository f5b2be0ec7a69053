// Element behaviours shared by the interface (drag and drop lives in ./dnd).
export { tooltip, getTooltipManager, TooltipOverlay as TooltipHost } from 'ostrelan-ui';
export { windowDragRegion, pressStartsWindowDrag } from './window-drag-region';

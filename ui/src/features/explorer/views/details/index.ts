// The Details view and the pieces other views share with it (cell formatters, layout, header menu).
export { default as DetailsView } from './DetailsView.svelte';
export { formatFileSize, formatDate, getCellDisplayValue, getSizeCellView, displayName, entryKind, entryFormat } from './details-format';
export { buildDetailsLayout, buildGroupedItems, buildFlatItems } from './details-layout';
export { buildDetailsColumnHeaderMenuItems, sortCriteriaForHeaderClick } from './details-header';
export { performRename, selectNameText, handleRenameKeydown } from './rename-utils';

// What the inspector shows: the latest selection announced by a pane ("core.selection.changed").
export interface InspectorSelection {
  paneId: string;
  paths: readonly string[];
}

class SelectionState {
  current = $state.raw<InspectorSelection | null>(null);
}
export const inspectorSelection = new SelectionState();

/** The selected path for the inspector pane (the first selected one), if any. */
export function selectedPathFor(paneId: string | undefined): string | undefined {
  const s = inspectorSelection.current;
  if (!s || s.paths.length === 0) return undefined;
  if (paneId !== undefined && s.paneId !== paneId) return undefined;
  return s.paths[0];
}

// What the inspector shows: the latest selection announced by a pane ("core.selection.changed").
import { normalizeForCompare } from '$shared/utils/path';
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

const FILE_TAB_MODULE_ID = 'korvel.module.page-tab';

/**
 * Whether a presented centre file tab already shows this path (the dock's file preview then stands
 * aside, so one file is not open in two editors side by side).
 */
export function presentedFileTabShows(
  presented: readonly { moduleInstance?: { type: string; state?: unknown } }[],
  path: string | undefined,
): boolean {
  if (!path) return false;
  const wanted = normalizeForCompare(path);
  return presented.some((tab) => {
    const m = tab.moduleInstance;
    if (!m || m.type !== FILE_TAB_MODULE_ID) return false;
    const subject = (m.state as { subjectPath?: unknown } | null | undefined)?.subjectPath;
    return typeof subject === 'string' && subject !== '' && normalizeForCompare(subject) === wanted;
  });
}

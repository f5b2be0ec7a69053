// The help tab's state: which guide, which page, and the last page of each guide. Kept free of the
// documentation itself, so that the Core can use it without loading the guides.
import type { HelpDocSetId } from './help-docs';

const USER_DOC_SET_ID: HelpDocSetId = 'user';
const DEVELOPER_DOC_SET_ID: HelpDocSetId = 'developer';

export const HELP_OPEN_COMMAND_ID = 'core.help.open';
export const HELP_BREADCRUMB_ROOT_LABEL = 'Korvel Help';
export const HELP_DOC_SET_LABELS: Record<HelpDocSetId, string> = { user: 'User Documentation', developer: 'Developer Documentation' };

export interface HelpTabState {
  docSet: HelpDocSetId;
  slug: string;
  slugsBySet: { user: string; developer: string };
}

export function defaultHelpTabState(): HelpTabState {
  return { docSet: USER_DOC_SET_ID, slug: '', slugsBySet: { user: '', developer: '' } };
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function normalizeHelpTabState(value: unknown): HelpTabState {
  if (!isRecord(value) || typeof value.slug !== 'string') return defaultHelpTabState();
  const docSet: HelpDocSetId = value.docSet === DEVELOPER_DOC_SET_ID ? DEVELOPER_DOC_SET_ID : USER_DOC_SET_ID;
  const stored = isRecord(value.slugsBySet) ? value.slugsBySet : {};
  const slugsBySet = { user: text(stored.user), developer: text(stored.developer) };
  slugsBySet[docSet] = value.slug;
  return { docSet, slug: value.slug, slugsBySet };
}

/** A saved help tab comes back on the user guide at its remembered user page. */
export function normalizeHelpTabStateForRestore(value: unknown): HelpTabState {
  let state: HelpTabState;
  if (isRecord(value) && !isRecord(value.slugsBySet)) {
    const slug = text(value.slug);
    state = { docSet: USER_DOC_SET_ID, slug, slugsBySet: { user: slug, developer: '' } };
  } else {
    state = normalizeHelpTabState(value);
  }
  const user = state.slugsBySet.user;
  return { docSet: USER_DOC_SET_ID, slug: user, slugsBySet: { user, developer: state.slugsBySet.developer } };
}

export function buildHelpTabStateForOpen(existing: unknown, slug?: string): HelpTabState {
  const state = existing === undefined ? defaultHelpTabState() : normalizeHelpTabState(existing);
  const user = slug ?? state.slugsBySet.user;
  return { docSet: USER_DOC_SET_ID, slug: user, slugsBySet: { user, developer: state.slugsBySet.developer } };
}

export function withHelpSlug(state: HelpTabState, slug: string, set: HelpDocSetId = state.docSet): HelpTabState {
  return { docSet: set, slug, slugsBySet: { ...state.slugsBySet, [set]: slug } };
}

export function withHelpDocSet(state: HelpTabState, set: HelpDocSetId): HelpTabState {
  if (state.docSet === set) return state;
  const slugsBySet = { ...state.slugsBySet, [state.docSet]: state.slug };
  return { docSet: set, slug: slugsBySet[set] ?? '', slugsBySet };
}

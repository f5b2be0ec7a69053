// "New page" on a board: a Markdown file created through the pane's New File dialog, then placed in its
// column (and row) together with what the pane's filter pins, in one write; then selected and opened.
import { inferBoardCreationFilterMutations, mergeBoardCreationMutations, type BoardMutation } from './boards.logic';
import type { BoardProperty } from '$features/explorer/views/manager/board-columns.logic';
import type { FilterTree } from '$features/explorer/views/manager/filter.logic';

export const NEW_PAGE_PROPERTIES_ERROR_TOAST = {
  id: 'boards.new-page.properties.error',
  message: 'Page created without Board properties',
  description: 'Korvel could not set its initial Board placement.',
  duration: 8000,
  dismissible: true,
} as const;

export const NEW_PAGE_HIDDEN_TOAST = {
  id: 'boards.new-page.hidden-by-filters',
  message: 'New page is hidden by filters',
  description: 'The page was created and opened, but it does not match every active filter.',
  duration: 6000,
  dismissible: true,
} as const;

export interface NewBoardPageDeps {
  folder: string;
  properties: readonly BoardProperty[];
  filter: FilterTree | null | undefined;
  /** Opens the New File dialog for a Markdown file; the created path, or null when dismissed. */
  createFile(folder: string): Promise<string | null>;
  refresh(): Promise<unknown>;
  write(path: string, name: string, mutations: BoardMutation[]): Promise<boolean>;
  /** Whether the pane's sorted and filtered files hold the path. */
  isVisible(path: string): boolean;
  selectAndOpen(path: string): Promise<unknown>;
  toast(kind: 'error' | 'info', toast: typeof NEW_PAGE_PROPERTIES_ERROR_TOAST | typeof NEW_PAGE_HIDDEN_TOAST): void;
}

const leafName = (path: string) =>
  path
    .replace(/[/\\]+$/, '')
    .split(/[/\\]/)
    .pop() ?? path;

/** Runs the flow; answers the created path (null when the dialog was dismissed). */
export async function openNewBoardPage(explicit: readonly BoardMutation[], deps: NewBoardPageDeps): Promise<string | null> {
  const inferred = inferBoardCreationFilterMutations(deps.filter, deps.properties);
  const mutations = mergeBoardCreationMutations(explicit, inferred, deps.properties);
  const path = await deps.createFile(deps.folder);
  if (!path) return null;
  try {
    await deps.refresh();
  } catch (err) {
    console.error('The folder could not be refreshed after creating a page', err);
  }
  let placed = true;
  if (mutations.length > 0) placed = await deps.write(path, leafName(path), mutations).catch(() => false);
  if (!placed) deps.toast('error', NEW_PAGE_PROPERTIES_ERROR_TOAST);
  else if (!deps.isVisible(path)) deps.toast('info', NEW_PAGE_HIDDEN_TOAST);
  await deps.selectAndOpen(path);
  return path;
}

// What captions read of their pane: its id, the view manager (search base, value sources) and, where
// the window provides them, the metadata cache and the workspace presentation demand to ask.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { SortContext } from '../manager/sort.logic';
import type { CellDemandSink, MetadataDemandSink } from './caption-demand';

export interface CaptionPane {
  readonly id: string;
  readonly view: {
    readonly searchBasePath: string;
    sortContext(): SortContext;
  };
}

/** The optional demand targets a pane may carry. */
interface DemandCapablePane {
  metadataDemand?: MetadataDemandSink | null;
  workspaceCellDemand?: CellDemandSink | null;
  memberIdForEntry?(entry: FileEntry): string | null;
}

export interface CaptionDemandSources {
  metadata: MetadataDemandSink | null;
  cells: CellDemandSink | null;
  memberId: ((entry: FileEntry) => string | null) | null;
}

export function captionDemandSources(pane: CaptionPane): CaptionDemandSources {
  const p = pane as CaptionPane & DemandCapablePane;
  return {
    metadata: p.metadataDemand ?? null,
    cells: p.workspaceCellDemand ?? null,
    memberId: typeof p.memberIdForEntry === 'function' ? (e) => p.memberIdForEntry!(e) : null,
  };
}

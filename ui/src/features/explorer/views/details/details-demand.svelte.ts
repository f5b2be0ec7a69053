// What the Details view asks for while it shows rows: the metadata of the rows on screen (and of every
// file when sorting, grouping or filtering reads metadata), and the Workspace Folder property cells of
// the rows on screen (and of every member when sorting, filtering or grouping reads a property).
import { untrack } from 'svelte';
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { SortCriterion } from './details-header';
import { ViewportPresentationDemand } from '$features/workspace/model/presentation-demand';
import { HEADER_HEIGHT, type DetailsItem } from './details-layout';
import { metadataColumnsOf } from './details-metadata';
import type { ColumnState } from '../columns/column-layout.logic';
import * as access from './details-pane.svelte';

/** What the demand reads of the view; every member is read where the demand follows it. */
export interface DetailsDemandView {
  readonly pane: access.DetailsPane;
  readonly visible: readonly ColumnState[];
  readonly criteria: readonly SortCriterion[];
  readonly manager: access.DetailsWorkspaceManager | null;
  readonly propertyColumnIds: readonly string[];
  /** The drawn items of the virtual list. */
  readonly drawn: readonly { index: number; start: number; size: number }[];
  itemAt(index: number): DetailsItem;
  readonly scrollTop: number;
  readonly viewHeight: number;
}

/** Installs the view's demands (call while the component is created); each is released with it. */
export function trackDetailsDemand(view: DetailsDemandView): void {
  trackMetadataDemand(view);
  trackCellDemand(view);
}

function trackMetadataDemand(view: DetailsDemandView): void {
  const metaColumns = $derived(metadataColumnsOf(view.visible));
  const metaKey = (e: FileEntry) => `${e.path}\0${e.size ?? ''}\0${e.modified ?? ''}`;
  const wantsMetadata = (e: FileEntry) => !e.is_dir && e.name !== '..' && e.is_file !== false;

  /** Moves an owner's demand to `next`: the new window is asked for before the old one is released. */
  function moveDemand(
    owner: string,
    priority: 'visible' | 'overscan' | 'semantic',
    previous: Map<string, FileEntry>,
    next: Map<string, FileEntry>,
  ) {
    const cache = view.pane.metadataCache;
    for (const [key, e] of next) if (!previous.has(key)) cache.request(owner, e, priority);
    for (const [key, e] of previous) if (!next.has(key)) cache.release(owner, e);
  }

  let shownDemand = { visible: new Map<string, FileEntry>(), overscan: new Map<string, FileEntry>() };
  $effect(() => {
    const next = { visible: new Map<string, FileEntry>(), overscan: new Map<string, FileEntry>() };
    if (metaColumns.length > 0) {
      const top = view.scrollTop;
      const bottom = view.scrollTop + Math.max(0, view.viewHeight - HEADER_HEIGHT);
      for (const v of view.drawn) {
        const item = view.itemAt(v.index);
        if (item.kind !== 'row' || !wantsMetadata(item.entry)) continue;
        const inView = v.start < bottom && v.start + v.size > top;
        (inView ? next.visible : next.overscan).set(metaKey(item.entry), item.entry);
      }
    }
    untrack(() => {
      moveDemand('details:visible', 'visible', shownDemand.visible, next.visible);
      moveDemand('details:overscan', 'overscan', shownDemand.overscan, next.overscan);
      shownDemand = next;
    });
  });

  const semanticNeeded = $derived(
    view.criteria.some((c) => c.property.startsWith('meta:')) ||
      (view.pane.view.group.groupBy ?? '').startsWith('meta:') ||
      view.pane.view.filter.conditions.some((c) => c.property.startsWith('meta:')),
  );
  let semanticDemand = new Map<string, FileEntry>();
  $effect(() => {
    const next = new Map<string, FileEntry>();
    if (semanticNeeded) {
      const fs = view.pane.fileSystem;
      for (const list of [fs.files, fs.recursiveFiles, view.pane.search?.hitEntries ?? []])
        for (const e of list) if (wantsMetadata(e)) next.set(metaKey(e), e);
    }
    untrack(() => {
      moveDemand('details:semantic', 'semantic', semanticDemand, next);
      semanticDemand = next;
    });
  });

  $effect(() => () => {
    const cache = view.pane.metadataCache;
    cache.releaseOwner('details:visible');
    cache.releaseOwner('details:overscan');
    cache.releaseOwner('details:semantic');
  });
}

function trackCellDemand(view: DetailsDemandView): void {
  // The rows in the viewport are asked for at "presentation", the other drawn rows at "overscan".
  const cellDemand = new ViewportPresentationDemand();
  $effect(() => {
    const manager = view.manager;
    const m = manager && manager.isInWorkspace ? manager : null;
    const visiblePaths: string[] = [];
    const overscanPaths: string[] = [];
    if (m && view.propertyColumnIds.length > 0) {
      const top = view.scrollTop;
      const bottom = view.scrollTop + Math.max(0, view.viewHeight - HEADER_HEIGHT);
      for (const v of view.drawn) {
        const item = view.itemAt(v.index);
        if (item.kind !== 'row' || item.entry.name === '..') continue;
        (v.start < bottom && v.start + v.size > top ? visiblePaths : overscanPaths).push(item.entry.path);
      }
      // Member ids become known when the catalog opens: read them here so the demand follows.
      void (m as { files?: unknown }).files;
    }
    const ids = view.propertyColumnIds;
    untrack(() => cellDemand.update({ manager: m, visiblePaths, overscanPaths, propertyIds: ids }));
  });
  $effect(() => () => cellDemand.release());

  // Sorting, filtering and grouping by a property need its cells for every listed member.
  const SEMANTIC_OWNER = 'details:semantic';
  const semanticPropertyIds = $derived.by(() => {
    const m = view.manager;
    if (!m || !m.isInWorkspace) return [] as string[];
    const known = new Set(m.properties.map((p) => p.id));
    const ids = new Set<string>();
    for (const c of view.criteria) if (known.has(c.property)) ids.add(c.property);
    for (const c of view.pane.view.filter.conditions) if (known.has(c.property)) ids.add(c.property);
    const groupBy = view.pane.view.group.groupBy;
    if (groupBy && known.has(groupBy)) ids.add(groupBy);
    return [...ids];
  });
  let semanticCellsKey = '';
  $effect(() => {
    const m = view.manager;
    const props = semanticPropertyIds;
    const fileIds = new Set<string>();
    if (m && props.length > 0) {
      void (m as { files?: unknown }).files;
      const fs = view.pane.fileSystem;
      for (const list of [fs.files, fs.recursiveFiles, view.pane.search?.hitEntries ?? []])
        for (const e of list) {
          if (e.name === '..' || (!e.is_dir && e.is_file === false)) continue;
          const id = m.fileIdForPath(e.path);
          if (id) fileIds.add(id);
        }
    }
    const key = fileIds.size > 0 ? `${[...fileIds].join('\0')}\u0001${props.join('\0')}` : '';
    untrack(() => {
      if (!m || key === semanticCellsKey) return;
      if (key === '') m.releaseSemanticDemand(SEMANTIC_OWNER);
      else void m.requestSemanticCells([...fileIds], props, SEMANTIC_OWNER);
      semanticCellsKey = key;
    });
  });
  $effect(() => () => {
    const m = access.workspaceManager(view.pane);
    if (m && semanticCellsKey !== '') m.releaseSemanticDemand(SEMANTIC_OWNER);
    semanticCellsKey = '';
  });
}

// Calendar values carried along when files are copied or moved into another Workspace Folder. Before
// the operation the values of the sources are read from their workspaces (and the destination's
// Calendar property found, or created when the user agrees); afterwards they are written to the new
// paths of the items that arrived. Values are copied as stored: civil dates stay the same days.
import { errorText } from '$framework/errors';
import { invoke as frameworkInvoke } from '$framework';
import { isWithinRoot, joinWithinRoot, relativeWithinRoot, getLeafName } from '$shared/utils/path';
import { normalizeWorkspacePath, readWorkspaceSchema, type PropertyValue } from '../model/workspace-repository';
import { workspaceClient } from '../model/workspace-client';
import { runBoundedWorkers } from './bounded-workers';
import { openCalendarTransferModal, type CalendarTransferOperation } from './calendar-modals';
import type { ModalManager } from 'ostrelan-ui';

export const CALENDAR_TRANSFER_WORKERS = 8;
export const CALENDAR_TRANSFER_SOURCE_PANE_ID = 'calendar-transfer';
export const CALENDAR_CREATE_FAILED = 'Could not create the destination Calendar property.';

export interface CalendarTransferSnapshot {
  sourcePath: string;
  value: PropertyValue;
}

export interface CalendarTransferPreparation {
  /** Empty when the destination lies in no Workspace Folder. */
  destinationWorkspacePath: string;
  destinationPropertyId: string | null;
  snapshots: CalendarTransferSnapshot[];
}

/** One item's outcome of the copy or move. */
export interface CalendarTransferResult {
  source: string;
  destination: string;
  success: boolean;
}

interface SchemaProperty {
  id: string;
  type: string;
}

/** What the transfer uses of an open pane's workspace manager. */
export interface CalendarTransferPaneManager {
  readonly workspacePath: string | null;
  readonly lastPropertyMutationError: string | null;
  createProperty(displayName: string, propertyType: string): Promise<{ id: string } | null>;
  getCalendarProperty(): { id: string } | undefined;
}

export interface CalendarTransferHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** Refreshes the registered workspaces and answers them. */
  refreshWorkspaceFolderSummaries(): Promise<ReadonlyArray<{ rootPath: string; status?: string }>>;
  /** The workspace managers of the open panes. */
  paneManagers(): readonly CalendarTransferPaneManager[];
  emit?(name: string, payload: unknown): void;
}

interface CoreLike {
  state: { refreshWorkspaceFolderSummaries(): Promise<unknown>; workspaceFolderSummaries?: unknown };
  tabsArray: ReadonlyArray<{ pane?: { workspace?: unknown } | null }>;
  events: { emit(name: never, payload: never): void };
}

let coreRef: CoreLike | null = null;
// The Core imports the explorer, which calls the transfer: it is reached lazily.
async function loadCore(): Promise<CoreLike> {
  coreRef ??= (await import('$app_core/core/core.svelte')).core as unknown as CoreLike;
  return coreRef;
}

export function windowCalendarTransferHost(): CalendarTransferHost {
  return {
    invoke: (cmd, args) => frameworkInvoke(cmd, args),
    refreshWorkspaceFolderSummaries: async () => {
      const core = await loadCore();
      // A registry that cannot be listed right now leaves the summaries the window has: a paste never
      // fails for it.
      const listed = await core.state.refreshWorkspaceFolderSummaries().catch((err: unknown) => {
        console.error('Could not refresh the Workspace Folders before a copy or move', err);
        return null;
      });
      const list = Array.isArray(listed) ? listed : core.state.workspaceFolderSummaries;
      return Array.isArray(list) ? list : [];
    },
    paneManagers: () =>
      (coreRef?.tabsArray ?? [])
        .map((t) => t.pane?.workspace as CalendarTransferPaneManager | undefined)
        .filter((m): m is CalendarTransferPaneManager => !!m && typeof m.createProperty === 'function'),
    emit: (name, payload) => coreRef?.events.emit(name as never, payload as never),
  };
}

/** The root of the active workspace that holds `path` with the longest root path, or null. */
export function workspaceRootOf(path: string, summaries: ReadonlyArray<{ rootPath: string; status?: string }>): string | null {
  let best: string | null = null;
  for (const s of summaries) {
    if (!s || typeof s.rootPath !== 'string' || !s.rootPath || (s.status !== undefined && s.status !== 'active')) continue;
    if (!isWithinRoot(s.rootPath, path)) continue;
    if (best === null || normalizeWorkspacePath(s.rootPath).length > normalizeWorkspacePath(best).length) best = s.rootPath;
  }
  return best;
}

const samePath = (a: string, b: string) => normalizeWorkspacePath(a) === normalizeWorkspacePath(b);
const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

function firstCalendar(schema: unknown): SchemaProperty | undefined {
  const list = (schema as { properties?: unknown } | null)?.properties;
  if (!Array.isArray(list)) return undefined;
  return list.find(
    (p): p is SchemaProperty =>
      !!p && typeof p === 'object' && (p as SchemaProperty).type === 'calendar' && typeof (p as SchemaProperty).id === 'string',
  );
}

/** Only the date fields of a stored Calendar value travel. */
function calendarFields(value: PropertyValue): PropertyValue {
  const out: PropertyValue = { valueDate: value.valueDate };
  if (finite(value.valueDateEnd)) out.valueDateEnd = value.valueDateEnd;
  if (value.valueDateIncludeTime === true) out.valueDateIncludeTime = true;
  return out;
}

const empty = (destinationWorkspacePath = ''): CalendarTransferPreparation => ({
  destinationWorkspacePath,
  destinationPropertyId: null,
  snapshots: [],
});

async function readSnapshots(host: CalendarTransferHost, root: string, sources: readonly string[]): Promise<CalendarTransferSnapshot[]> {
  const calendar = firstCalendar(await readWorkspaceSchema(root, host));
  if (!calendar) return [];
  const all = await workspaceClient(host).allPropertyValues<Record<string, Record<string, PropertyValue> | null> | null>(root);
  const out: CalendarTransferSnapshot[] = [];
  for (const [path, cells] of Object.entries(all ?? {})) {
    const value = cells?.[calendar.id];
    if (!value || !finite(value.valueDate)) continue;
    if (!sources.some((s) => isWithinRoot(s, path))) continue;
    out.push({ sourcePath: path, value: calendarFields(value) });
  }
  return out;
}

async function createDestinationCalendar(host: CalendarTransferHost, root: string): Promise<string> {
  const manager = host.paneManagers().find((m) => m.workspacePath && samePath(m.workspacePath, root));
  if (manager) {
    const created = (await manager.createProperty('Calendar', 'calendar')) ?? manager.getCalendarProperty();
    if (!created) throw new Error(manager.lastPropertyMutationError || CALENDAR_CREATE_FAILED);
    return created.id;
  }
  const created = await workspaceClient(host).createProperty<{ id?: string } | null>({
    workspacePath: root,
    propertyId: 'calendar',
    name: 'calendar',
    displayName: 'Calendar',
    propertyType: 'calendar',
    config: null,
  });
  return created && typeof created.id === 'string' && created.id ? created.id : 'calendar';
}

/**
 * Reads what a copy or move into `destinationDirectory` carries along. Null when the user cancelled
 * (the caller abandons the whole operation).
 */
export async function prepareCalendarTransfer(
  sources: readonly string[],
  destinationDirectory: string,
  operation: CalendarTransferOperation,
  modalManager: Pick<ModalManager, 'open'>,
  host: CalendarTransferHost = windowCalendarTransferHost(),
): Promise<CalendarTransferPreparation | null> {
  const summaries = await host.refreshWorkspaceFolderSummaries();
  const destinationRoot = workspaceRootOf(destinationDirectory, summaries);
  if (!destinationRoot) return empty();

  const groups = new Map<string, { root: string; sources: string[] }>();
  for (const source of sources) {
    const root = workspaceRootOf(source, summaries);
    if (!root || samePath(root, destinationRoot)) continue;
    const key = normalizeWorkspacePath(root);
    const group = groups.get(key) ?? { root, sources: [] };
    group.sources.push(source);
    groups.set(key, group);
  }
  const snapshots: CalendarTransferSnapshot[] = [];
  for (const group of groups.values()) snapshots.push(...(await readSnapshots(host, group.root, group.sources)));
  if (snapshots.length === 0) return empty(destinationRoot);

  const existing = firstCalendar(await readWorkspaceSchema(destinationRoot, host));
  if (existing) return { destinationWorkspacePath: destinationRoot, destinationPropertyId: existing.id, snapshots };

  const choice = await openCalendarTransferModal(modalManager, operation, snapshots.length);
  if (choice === null) return null;
  if (choice === 'without-calendar') return empty(destinationRoot);
  const propertyId = await createDestinationCalendar(host, destinationRoot);
  return { destinationWorkspacePath: destinationRoot, destinationPropertyId: propertyId, snapshots };
}

/** Writes the prepared values to where the successful items arrived; a failed write rejects. */
export async function applyCalendarTransfer(
  preparation: CalendarTransferPreparation | null | undefined,
  results: readonly CalendarTransferResult[] | null | undefined,
  host: Pick<CalendarTransferHost, 'invoke' | 'emit'> = windowCalendarTransferHost(),
): Promise<void> {
  if (!preparation || !preparation.destinationWorkspacePath || !preparation.destinationPropertyId || preparation.snapshots.length === 0)
    return;
  const writes: Array<{ filePath: string; value: PropertyValue }> = [];
  for (const result of results ?? []) {
    if (!result?.success || !result.source || !result.destination) continue;
    for (const snapshot of preparation.snapshots) {
      if (!isWithinRoot(result.source, snapshot.sourcePath)) continue;
      const relative = relativeWithinRoot(result.source, snapshot.sourcePath);
      writes.push({ filePath: relative ? joinWithinRoot(result.destination, relative) : result.destination, value: snapshot.value });
    }
  }
  const workspacePath = preparation.destinationWorkspacePath;
  const propertyId = preparation.destinationPropertyId;
  await runBoundedWorkers(writes, CALENDAR_TRANSFER_WORKERS, async ({ filePath, value }) => {
    const answer = await workspaceClient(host).setPropertyValue<{ cell?: unknown; dependentDeltas?: unknown[] } | null>({
      workspacePath,
      filePath,
      filename: getLeafName(filePath),
      propertyId,
      value,
    });
    // Panes that show the destination apply the written cell at once.
    if (answer?.cell && host.emit) {
      try {
        host.emit(
          'core.workspace-values.changed',
          JSON.parse(
            JSON.stringify({
              kind: 'delta',
              sourcePaneId: CALENDAR_TRANSFER_SOURCE_PANE_ID,
              cell: answer.cell,
              dependentDeltas: answer.dependentDeltas ?? [],
            }),
          ),
        );
      } catch (err) {
        console.error('Could not announce a transferred Calendar value', err);
      }
    }
  });
}

/** After a copy or move: writes the carried values; the window reports a failure. */
export type CalendarTransferFinish = (results: readonly CalendarTransferResult[]) => Promise<void>;

/**
 * The step the window's paste and drop run before a copy or move: null abandons the operation; the
 * answer carries the values over once the operation has its results (a failure is shown as a toast).
 */
export async function windowCalendarTransferStep(
  sources: readonly string[],
  destinationDirectory: string,
  operation: CalendarTransferOperation,
  modalManager: Pick<ModalManager, 'open'>,
  toastError: (message: string) => void,
  host: CalendarTransferHost = windowCalendarTransferHost(),
): Promise<CalendarTransferFinish | null> {
  const preparation = await prepareCalendarTransfer(sources, destinationDirectory, operation, modalManager, host);
  if (!preparation) return null;
  return async (results) => {
    try {
      await applyCalendarTransfer(preparation, results, host);
    } catch (err) {
      console.error('Could not carry the Calendar values over', err);
      toastError(`Could not carry the Calendar values over: ${errorText(err)}`);
    }
  };
}

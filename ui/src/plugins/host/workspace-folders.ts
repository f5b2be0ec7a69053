// The Workspace Folder section of the plugin interface: known folders, their schemas and the values of
// their members, read and written through the interface's workspace client. Permissions are checked
// before anything else, references are resolved to a known folder and an indexed member, values are
// converted between the stored records and the plain public forms, and native failures become
// `PluginFileError`s carrying the file's path.
import { invoke } from '$framework';
import { isAbsolutePath, normalizeForCompare, normalizePath, pathStrictlyInside } from '$shared/utils/path';
import { normalizeTagNames } from '$shared/utils/tag-names';
import { hostFeatures } from './host-features';
import { PluginFileError, toPluginFileError } from './sections';

// ---- public records ----

export interface KnownWorkspaceFolder {
  readonly id: string;
  readonly rootPath: string;
  readonly name: string;
  readonly icon?: string;
  readonly available: boolean;
}
export type WorkspaceFolderFileRef = { workspaceFolderId: string; fileId: string } | { path: string };
export type WorkspaceFolderPropertyType =
  | 'text'
  | 'number'
  | 'date'
  | 'calendar'
  | 'boolean'
  | 'select'
  | 'multi-select'
  | 'status'
  | 'rating'
  | 'url'
  | 'relation'
  | 'rollup'
  | 'formula';
export interface WorkspaceFolderSchema {
  readonly version: number;
  readonly properties: readonly {
    readonly id: string;
    readonly name: string;
    readonly displayName: string;
    readonly type: WorkspaceFolderPropertyType;
    readonly options?: readonly { readonly id: string; readonly name: string }[];
    readonly derived: boolean;
  }[];
}
export type WorkspaceFolderCalendarValue =
  { kind: 'date'; start: string; end?: string } | { kind: 'datetime'; start: string; end?: string };

// ---- stored records (as the native commands answer them) ----

interface StoredOption {
  id: string;
  value: string;
}
interface StoredProperty {
  id: string;
  name: string;
  displayName: string;
  type: string;
  config?: { options?: StoredOption[] } | null;
}
interface StoredSchema {
  version: number;
  properties: StoredProperty[];
}
interface StoredValue {
  valueText?: string;
  valueNumber?: number | null;
  valueDate?: number;
  valueDateEnd?: number;
  valueDateIncludeTime?: boolean;
  valueBoolean?: boolean;
  selectedOptions?: string[];
  relations?: unknown[];
  rollupValues?: string[];
  formulaResult?: unknown;
}
interface Member {
  id: string;
  path: string;
  filename: string;
  isDir: boolean;
}

/** The stored list of known folders and the native summaries, as the window holds them. */
export interface KnownFolderSources {
  known: readonly { workspaceId?: string; path: string; name: string; icon?: string | null; status?: string; developerHidden?: boolean }[];
  summaries: readonly {
    workspaceId: string;
    rootPath: string;
    name: string;
    icon?: string | null;
    status: string;
    developerHidden: boolean;
  }[];
}

/** A file's page as the window opens it. */
export interface WorkspacePageOpen {
  workspaceId: string;
  rootPath: string;
  memberId: string;
  path: string;
  isDir: boolean;
  /** The explorer pane the page is opened from. */
  sourcePaneId?: string;
  focusEditor?: boolean;
}

/** What the section needs from the window (the host wiring supplies it; tests replace it). */
export interface WorkspaceFolderHost {
  /** The window's lists; `fresh` asks for the summaries to be listed again first. */
  knownFolders(fresh: boolean): Promise<KnownFolderSources>;
  /** Whether an explorer pane with this id exists. */
  hasPane(paneId: string): boolean;
  openPage(open: WorkspacePageOpen): Promise<unknown>;
  /**
   * The source pane's page action for an entry that is not in a Workspace Folder yet: it may make the
   * entry's folder one (after the user confirms), then calls `open`; false when no page was opened.
   */
  runPanePageAction(paneId: string, entry: { path: string; isDir: boolean }, open: () => Promise<void>): Promise<boolean>;
}

let host: WorkspaceFolderHost = {
  knownFolders: async () => ({ known: [], summaries: [] }),
  hasPane: () => false,
  openPage: async () => {
    throw new Error('Page tabs are not available');
  },
  runPanePageAction: async () => false,
};
export function setWorkspaceFolderHost(next: Partial<WorkspaceFolderHost>): void {
  host = { ...host, ...next };
}

// ---- helpers ----

const conflict = (message: string, path?: string) => new PluginFileError('conflict', message, path);
const notFound = (message: string, path?: string) => new PluginFileError('not-found', message, path);
/** A failure as a `PluginFileError` that names `path` when it names none yet. */
const withPath = (err: unknown, path: string | undefined): PluginFileError => {
  const e = toPluginFileError(err, path);
  return e.path === undefined && path !== undefined ? new PluginFileError(e.code, e.message, path) : e;
};
const cmp = (p: string) => normalizeForCompare(normalizePath(p));
const GLOBAL_IDS = new Set(['tags', 'rating', 'calendar']);

/** The known Workspace Folders: the stored list joined with the native summaries by workspace id. */
export function joinKnownFolders(sources: KnownFolderSources): KnownWorkspaceFolder[] {
  const out: KnownWorkspaceFolder[] = [];
  const seen = new Set<string>();
  for (const k of sources.known) {
    const id = k.workspaceId;
    if (!id || seen.has(id)) continue;
    const s = sources.summaries.find((x) => x.workspaceId === id);
    if (k.developerHidden === true || s?.developerHidden === true) continue;
    seen.add(id);
    const icon = s?.icon || k.icon || undefined;
    const status = s?.status ?? k.status;
    out.push(
      Object.freeze({
        id,
        rootPath: normalizePath(s?.rootPath || k.path),
        name: s?.name ?? k.name,
        ...(icon ? { icon } : {}),
        available: status !== 'missing',
      }),
    );
  }
  return out;
}

const publicType = (type: string): WorkspaceFolderPropertyType =>
  (type === 'tags' ? 'multi-select' : type === 'time' ? 'number' : type) as WorkspaceFolderPropertyType;

export function publicSchema(schema: StoredSchema): WorkspaceFolderSchema {
  const properties = (schema.properties ?? []).map((p) => {
    const options = p.config?.options;
    return Object.freeze({
      id: p.id,
      name: p.name,
      displayName: p.displayName,
      type: publicType(p.type),
      ...(Array.isArray(options) ? { options: Object.freeze(options.map((o) => Object.freeze({ id: o.id, name: o.value }))) } : {}),
      derived: p.type === 'rollup' || p.type === 'formula',
    });
  });
  return Object.freeze({ version: schema.version, properties: Object.freeze(properties) });
}

const utcDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);
const instant = (ms: number) => new Date(ms).toISOString();

export function calendarFromStored(v: StoredValue | null | undefined): WorkspaceFolderCalendarValue | null {
  if (!v || typeof v.valueDate !== 'number') return null;
  const form = v.valueDateIncludeTime === true ? instant : utcDay;
  const end = typeof v.valueDateEnd === 'number' ? { end: form(v.valueDateEnd) } : {};
  return { kind: v.valueDateIncludeTime === true ? 'datetime' : 'date', start: form(v.valueDate), ...end };
}

function publicValue(property: StoredProperty, v: StoredValue | null | undefined): unknown {
  if (!v) return null;
  if (property.type === 'calendar') return calendarFromStored(v);
  if (Array.isArray(v.selectedOptions)) return [...v.selectedOptions];
  if (Array.isArray(v.relations)) return v.relations.map((r) => ({ ...(r as object) }));
  if (typeof v.valueBoolean === 'boolean') return v.valueBoolean;
  if (typeof v.valueNumber === 'number') return v.valueNumber;
  if (typeof v.valueDate === 'number') return v.valueDate;
  if (typeof v.valueText === 'string') return v.valueText;
  if (v.formulaResult !== undefined && v.formulaResult !== null) return v.formulaResult;
  if (Array.isArray(v.rollupValues)) return [...v.rollupValues];
  return null;
}

const CIVIL = /^(\d{4})-(\d{2})-(\d{2})$/;
const OFFSET = /(?:Z|[+-]\d{2}:\d{2})$/;

function civilDay(text: unknown): number {
  const m = typeof text === 'string' ? CIVIL.exec(text) : null;
  if (!m) throw conflict('Expected YYYY-MM-DD');
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const ms = Date.UTC(y, mo - 1, d);
  const back = new Date(ms);
  if (mo < 1 || mo > 12 || back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d)
    throw conflict('Invalid civil date');
  return ms;
}
function datetimeInstant(text: unknown): number {
  if (typeof text !== 'string' || !OFFSET.test(text)) throw conflict('Datetime values require an explicit timezone offset');
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) throw conflict('Invalid datetime instant');
  return ms;
}

/** A calendar value as stored: the start, the end and whether the value carries a time of day. */
export function calendarToStored(value: unknown): StoredValue {
  if (!value || typeof value !== 'object' || !('kind' in value)) throw conflict('Expected a Calendar value');
  const v = value as { kind: unknown; start?: unknown; end?: unknown };
  if (v.kind !== 'date' && v.kind !== 'datetime') throw conflict('Unknown Calendar value kind');
  const read = v.kind === 'date' ? civilDay : datetimeInstant;
  const start = read(v.start);
  const end = v.end === undefined || v.end === null ? undefined : read(v.end);
  if (end !== undefined && end < start) throw conflict('Calendar end must not precede its start');
  return { valueDate: start, ...(end !== undefined ? { valueDateEnd: end } : {}), valueDateIncludeTime: v.kind === 'datetime' };
}

const finite = (value: unknown): number => {
  if (typeof value !== 'number' || !Number.isFinite(value)) throw conflict('Expected a finite number');
  return value;
};
const checkRating = (value: number) => {
  if (value < 0 || value > 5) throw conflict('Rating must be between 0 and 5');
  return value;
};

/** The stored value a write of `value` to `property` sends; null clears the cell. */
export function storedValueFor(property: StoredProperty, value: unknown): StoredValue | null {
  if (property.type === 'rollup' || property.type === 'formula')
    throw new PluginFileError('unsupported', `Property "${property.id}" is read-only`);
  if (value === null) return null;
  const optionIds = new Set((property.config?.options ?? []).map((o) => o.id));
  switch (property.type) {
    case 'text':
    case 'url':
      if (typeof value !== 'string') throw conflict('Expected a string value');
      return { valueText: value };
    case 'select':
    case 'status':
      // A single option is stored as its id in the text field, as the editors and boards write it.
      if (typeof value !== 'string') throw conflict('Expected a string value');
      if (!optionIds.has(value)) throw conflict('Unknown property option');
      return { valueText: value };
    case 'number':
    case 'time':
      return { valueNumber: finite(value) };
    case 'rating': {
      // 0 stars is "no rating": written as an absent value, as the rating editors write it.
      const stars = checkRating(finite(value));
      return stars === 0 ? {} : { valueNumber: stars };
    }
    case 'date':
      if (typeof value !== 'number' || !Number.isFinite(value)) throw conflict('Expected an epoch-millisecond date');
      return { valueDate: Math.round(value) };
    case 'calendar':
      return calendarToStored(value);
    case 'boolean':
      if (typeof value !== 'boolean') throw conflict('Expected a boolean');
      return { valueBoolean: value };
    case 'multi-select':
    case 'tags': {
      if (!Array.isArray(value) || value.some((x) => typeof x !== 'string')) throw conflict('Expected option IDs');
      const ids = [...new Set(value as string[])];
      if (ids.some((id) => !optionIds.has(id))) throw conflict('Unknown property option');
      return { selectedOptions: ids };
    }
    case 'relation':
      if (!Array.isArray(value)) throw conflict('Expected relation targets');
      return { relations: value };
    default:
      return value as StoredValue;
  }
}

// ---- the section ----

interface Rights {
  read: boolean;
  write: boolean;
}
interface Resolved {
  folder: KnownWorkspaceFolder;
  member: Member;
}

const isPathRef = (ref: unknown): ref is { path: string } =>
  !!ref && typeof ref === 'object' && typeof (ref as { path?: unknown }).path === 'string';
const refPath = (ref: unknown): string | undefined => (isPathRef(ref) ? normalizePath(ref.path) : undefined);

export function workspaceFoldersSection(rights: Rights, hostOverride?: WorkspaceFolderHost) {
  const h = () => hostOverride ?? host;
  // The window's workspace client, read when a call needs it.
  const client = () => hostFeatures().workspaceClient();
  const needRead = () => {
    if (!rights.read) throw new PluginFileError('permission-denied', 'workspace-folders.read is required');
  };
  const needWrite = () => {
    if (!rights.write) throw new PluginFileError('permission-denied', 'workspace-folders.write is required');
  };
  const guarded = async <T>(path: string | undefined, fn: () => Promise<T>): Promise<T> => {
    try {
      return await fn();
    } catch (err) {
      throw withPath(err, path);
    }
  };

  const listKnown = async (fresh: boolean) => joinKnownFolders(await h().knownFolders(fresh));
  /** The known folder `pick` chooses, from the window's lists or else from lists refreshed once. */
  async function knownFolder(pick: (known: KnownWorkspaceFolder[]) => KnownWorkspaceFolder | undefined) {
    return pick(await listKnown(false)) ?? pick(await listKnown(true));
  }

  /**
   * The owner and member of a reference, from the window's lists, and when they find none, from lists
   * refreshed once (a folder made or moved since the summaries were last listed).
   */
  async function resolveFile(ref: WorkspaceFolderFileRef): Promise<Resolved> {
    try {
      return await resolveWith(ref, false);
    } catch (err) {
      if (err instanceof PluginFileError && err.code === 'not-found') return resolveWith(ref, true);
      throw err;
    }
  }

  async function resolveWith(ref: WorkspaceFolderFileRef, fresh: boolean): Promise<Resolved> {
    const known = await listKnown(fresh);
    let folder: KnownWorkspaceFolder | undefined;
    let path: string | undefined;
    let fileId: string | undefined;
    if (isPathRef(ref)) {
      const p = normalizePath(ref.path);
      path = p;
      // A folder's root is not its own member: a nested folder's root belongs to the folder around it.
      for (const f of known) if (pathStrictlyInside(f.rootPath, p) && (!folder || f.rootPath.length > folder.rootPath.length)) folder = f;
      if (!folder) throw notFound('Path is not in a known Workspace Folder', path);
    } else {
      const r = (ref ?? {}) as { workspaceFolderId?: unknown; fileId?: unknown };
      folder = known.find((f) => f.id === r.workspaceFolderId);
      if (!folder) throw notFound('Workspace Folder is not known');
      fileId = typeof r.fileId === 'string' ? r.fileId : undefined;
    }
    const root = folder.rootPath;
    const members = await client()
      .files<Member[]>(root)
      .catch((err) => {
        throw toPluginFileError(err, path ?? root);
      });
    const abs = (m: Member) => (isAbsolutePath(m.path) ? m.path : `${root.replace(/\/+$/, '')}/${m.path}`);
    const found = (members ?? []).find((m) => (fileId !== undefined ? m.id === fileId : cmp(abs(m)) === cmp(path!)));
    if (!found) throw notFound('Workspace Folder member is not indexed', path);
    return { folder, member: { ...found, path: normalizePath(abs(found)) } };
  }

  const readSchema = (root: string, path: string) =>
    client()
      .schema<StoredSchema>(root)
      .catch((err) => {
        throw toPluginFileError(err, path);
      });

  function findProperty(schema: StoredSchema, propertyId: string, path?: string): StoredProperty {
    const props = schema.properties ?? [];
    const p = props.find((x) => x.id === propertyId) ?? (GLOBAL_IDS.has(propertyId) ? props.find((x) => x.type === propertyId) : undefined);
    if (!p) throw notFound(`Unknown Workspace Folder property "${propertyId}"`, path);
    return p;
  }

  async function readCell(ref: WorkspaceFolderFileRef, propertyId: string) {
    const { folder, member } = await resolveFile(ref);
    const schema = await readSchema(folder.rootPath, member.path);
    const property = findProperty(schema, propertyId, member.path);
    const value = await guarded(member.path, () =>
      client().propertyValue<StoredValue | null>({ workspacePath: folder.rootPath, filePath: member.path, propertyId: property.id }),
    );
    return { property, value };
  }

  async function writeValues(reference: WorkspaceFolderFileRef, writes: readonly { propertyId: string; value: unknown }[]) {
    const { folder, member } = await resolveFile(reference);
    const schema = await readSchema(folder.rootPath, member.path);
    // Every write is resolved and converted before anything is sent, so one bad write stops them all.
    const mutations = writes.map((w) => {
      const property = findProperty(schema, w.propertyId, member.path);
      try {
        return { propertyId: property.id, value: storedValueFor(property, w.value) };
      } catch (err) {
        throw withPath(err, member.path);
      }
    });
    await guarded(member.path, () =>
      client().setPropertyValuesAtomic({ workspacePath: folder.rootPath, filePath: member.path, filename: member.filename, mutations }),
    );
  }

  const readOp =
    <A extends unknown[], R>(fn: (...a: A) => Promise<R>) =>
    async (...a: A): Promise<R> => {
      needRead();
      return guarded(refPath(a[0]), () => fn(...a));
    };
  const writeOp =
    <A extends unknown[], R>(fn: (...a: A) => Promise<R>) =>
    async (...a: A): Promise<R> => {
      needWrite();
      return guarded(refPath(a[0]), () => fn(...a));
    };

  async function openResolved(resolved: Resolved, sourcePaneId: string | undefined, focusEditor: boolean) {
    const { folder, member } = resolved;
    await h().openPage({
      workspaceId: folder.id,
      rootPath: folder.rootPath,
      memberId: member.id,
      path: member.path,
      isDir: member.isDir === true,
      ...(sourcePaneId ? { sourcePaneId } : {}),
      ...(focusEditor ? { focusEditor: true } : {}),
    });
  }

  return Object.freeze({
    isWorkspaceFolder: readOp(async (path: string) => {
      const p = normalizePath(path);
      return guarded(p, () => client().isWorkspace(p));
    }),
    getSchema: readOp(async (idOrPath: string) => {
      const folder = await knownFolder(
        (known) =>
          known.find((f) => f.id === idOrPath) ??
          (typeof idOrPath === 'string' && idOrPath ? known.find((f) => cmp(f.rootPath) === cmp(idOrPath)) : undefined),
      );
      if (!folder) throw notFound('Workspace Folder is not known');
      return publicSchema(await readSchema(folder.rootPath, folder.rootPath));
    }),
    getPropertyValue: readOp(async (ref: WorkspaceFolderFileRef, propertyId: string) => {
      const { property, value } = await readCell(ref, propertyId);
      return publicValue(property, value);
    }),
    getTags: readOp(async (ref: WorkspaceFolderFileRef) => {
      const { property, value } = await readCell(ref, 'tags');
      const selected = new Set(value?.selectedOptions ?? []);
      return (property.config?.options ?? []).filter((o) => selected.has(o.id)).map((o) => o.value);
    }),
    getRating: readOp(async (ref: WorkspaceFolderFileRef) => {
      const { value } = await readCell(ref, 'rating');
      return typeof value?.valueNumber === 'number' && Number.isFinite(value.valueNumber) ? value.valueNumber : null;
    }),
    getCalendar: readOp(async (ref: WorkspaceFolderFileRef) => calendarFromStored((await readCell(ref, 'calendar')).value)),
    listKnown: readOp(async () => listKnown(true)),
    openPage: readOp(async (reference: WorkspaceFolderFileRef, options: { focusEditor?: boolean; sourcePaneId?: string } = {}) => {
      const focus = options?.focusEditor === true;
      const paneId = typeof options?.sourcePaneId === 'string' && options.sourcePaneId ? options.sourcePaneId : undefined;
      if (!isPathRef(reference)) return openResolved(await resolveFile(reference), paneId, focus);
      const path = normalizePath(reference.path);
      const sourcePane = paneId && h().hasPane(paneId) ? paneId : undefined;
      try {
        await openResolved(await resolveFile({ path }), sourcePane, focus);
      } catch (err) {
        const e = toPluginFileError(err, path);
        if (!(rights.write && sourcePane && e.code === 'not-found')) throw e;
        const entry = await guarded(path, () =>
          invoke<{ path?: string; is_dir?: boolean; isDir?: boolean }>('get_path_entry_cmd', { path }),
        );
        const target = normalizePath(entry?.path ?? path);
        const opened = await guarded(path, () =>
          h().runPanePageAction(sourcePane, { path: target, isDir: !!(entry?.is_dir ?? entry?.isDir) }, async () =>
            openResolved(await resolveFile({ path: target }), sourcePane, focus),
          ),
        );
        if (!opened) throw new PluginFileError('aborted', 'Workspace Folder creation was cancelled', path);
      }
    }),
    setPropertyValue: writeOp(async (ref: WorkspaceFolderFileRef, propertyId: string, value: unknown) =>
      writeValues(ref, [{ propertyId, value }]),
    ),
    setPropertyValues: writeOp(async (reference: WorkspaceFolderFileRef, writes: readonly { propertyId: string; value: unknown }[]) => {
      if (!Array.isArray(writes)) throw conflict('Expected a list of property writes', refPath(reference));
      return writeValues(reference, writes);
    }),
    setTags: async (ref: WorkspaceFolderFileRef, tags: readonly string[]) => {
      needWrite();
      if (!Array.isArray(tags)) throw conflict('Expected a list of tags', refPath(ref));
      const { folder, member } = await guarded(refPath(ref), () => resolveFile(ref));
      // The command's own failures reach the plugin as the command gave them.
      await client().setFolderTags({
        workspacePath: folder.rootPath,
        filePath: member.path,
        filename: member.filename,
        tags: normalizeTagNames(tags),
      });
    },
    setRating: writeOp(async (ref: WorkspaceFolderFileRef, rating: number | null) => {
      if (rating !== null && (typeof rating !== 'number' || !Number.isFinite(rating) || rating < 0 || rating > 5))
        throw conflict('Rating must be between 0 and 5', refPath(ref));
      return writeValues(ref, [{ propertyId: 'rating', value: rating }]);
    }),
    setCalendar: writeOp(async (ref: WorkspaceFolderFileRef, value: WorkspaceFolderCalendarValue | null) =>
      writeValues(ref, [{ propertyId: 'calendar', value }]),
    ),
  });
}

/// <reference path="./virtual.d.ts" />
import chunkManifest from 'virtual:ostrelan-icons/manifest';
import { iconBucket } from './bucket.js';
import type { IconAlias, IconCollection, IconGlyph, ResolvedIcon } from './types';

/**
 * The in-memory icon registry the Icon component draws from. Collections are registered whole or in
 * parts (a build-time subset first, further glyphs later); a glyph that is not registered yet is
 * loaded on demand from the chunk files of its public set, which are assets of the interface itself.
 */

interface StoredCollection {
  prefix: string;
  width: number;
  height: number;
  icons: Record<string, IconGlyph>;
  aliases: Record<string, IconAlias>;
  categories?: Record<string, string[]>;
  info?: IconCollection['info'];
}

export type IconChunkLoader = (prefix: string, chunk: number) => Promise<IconCollection>;

const collections = new Map<string, StoredCollection>();
/** A chunk file being read, and the glyph names to keep of it ('all': every glyph, for a picker). */
interface ChunkLoad {
  keep: Set<string> | 'all';
  done: Promise<void>;
}
const chunkLoads = new Map<string, ChunkLoad>();
/** Chunks registered whole (a picker's collection): nothing of them is read again. */
const wholeChunks = new Set<string>();
/** Ids whose chunk was read and does not have them: not read again for them. */
const absentIds = new Set<string>();
/** A collection the app registers later, which a glyph of its set waits for before any chunk is read. */
let laterCollection: (prefix: string) => Promise<void> | undefined = () => undefined;
let version = $state(0);
let chunkLoader: IconChunkLoader = async (prefix, chunk) => {
  const response = await fetch(`/icons/${prefix}/${chunk}.json`);
  if (!response.ok) throw new Error(`icon chunk ${prefix}/${chunk}: ${response.status}`);
  return (await response.json()) as IconCollection;
};

/** Bumps whenever glyphs are added; components that draw icons read it to redraw. */
export function iconRegistryVersion(): number {
  return version;
}

export function parseIconId(id: string): { prefix: string; name: string } | null {
  const at = id.indexOf(':');
  if (at <= 0 || at === id.length - 1) return null;
  return { prefix: id.slice(0, at), name: id.slice(at + 1) };
}

/** Adds a collection, or merges its glyphs into the registered collection of the same prefix. */
export function addCollection(collection: IconCollection): void {
  const existing = collections.get(collection.prefix);
  const width = collection.width ?? 16;
  const height = collection.height ?? 16;
  const normalise = (glyphs: Record<string, IconGlyph>) => {
    // Glyphs keep the size of the set they came from, even when merged into a set of other defaults.
    const out: Record<string, IconGlyph> = {};
    for (const [name, glyph] of Object.entries(glyphs)) {
      out[name] = { ...glyph, width: glyph.width ?? width, height: glyph.height ?? height };
    }
    return out;
  };
  if (!existing) {
    collections.set(collection.prefix, {
      prefix: collection.prefix,
      width,
      height,
      icons: normalise(collection.icons ?? {}),
      aliases: { ...(collection.aliases ?? {}) },
      categories: collection.categories,
      info: collection.info,
    });
  } else {
    Object.assign(existing.icons, normalise(collection.icons ?? {}));
    Object.assign(existing.aliases, collection.aliases ?? {});
    if (collection.categories) existing.categories = { ...existing.categories, ...collection.categories };
    if (collection.info && !existing.info) existing.info = collection.info;
  }
  version++;
}

export function hasCollection(prefix: string): boolean {
  return collections.has(prefix);
}

export function listCollectionPrefixes(): string[] {
  return [...collections.keys()];
}

/** The registered data of a collection, in the public icon-set JSON form. */
export function getCollectionData(prefix: string): IconCollection | undefined {
  const c = collections.get(prefix);
  if (!c) return undefined;
  return { prefix: c.prefix, width: c.width, height: c.height, icons: c.icons, aliases: c.aliases, categories: c.categories, info: c.info };
}

function resolveIn(c: StoredCollection, name: string, depth = 0): ResolvedIcon | undefined {
  const glyph = c.icons[name];
  if (glyph) {
    return {
      body: glyph.body,
      width: glyph.width ?? c.width,
      height: glyph.height ?? c.height,
      left: glyph.left ?? 0,
      top: glyph.top ?? 0,
      rotate: glyph.rotate ?? 0,
      hFlip: !!glyph.hFlip,
      vFlip: !!glyph.vFlip,
    };
  }
  const alias = c.aliases[name];
  if (!alias || depth > 8) return undefined;
  const parent = resolveIn(c, alias.parent, depth + 1);
  if (!parent) return undefined;
  return {
    ...parent,
    width: alias.width ?? parent.width,
    height: alias.height ?? parent.height,
    left: alias.left ?? parent.left,
    top: alias.top ?? parent.top,
    rotate: (parent.rotate + (alias.rotate ?? 0)) % 4,
    hFlip: parent.hFlip !== !!alias.hFlip,
    vFlip: parent.vFlip !== !!alias.vFlip,
  };
}

/** The drawable data of an icon id, or nothing when its glyph is not registered (yet). */
export function getIcon(id: string): ResolvedIcon | undefined {
  const parsed = parseIconId(id);
  if (!parsed) return undefined;
  const c = collections.get(parsed.prefix);
  return c ? resolveIn(c, parsed.name) : undefined;
}

export function hasIcon(id: string): boolean {
  return getIcon(id) !== undefined;
}

/** Whether glyphs of this collection can be loaded on demand. */
export function isLoadableCollection(prefix: string): boolean {
  return Object.prototype.hasOwnProperty.call(chunkManifest, prefix);
}

export function chunkCountOf(prefix: string): number {
  return chunkManifest[prefix] ?? 0;
}

/**
 * The glyphs `keep` names of a chunk's data, with the glyphs their aliases point to; the set's own
 * size and facts come along, its categories only with the whole chunk.
 */
function pickGlyphs(data: IconCollection, prefix: string, keep: Set<string>): IconCollection {
  const icons: Record<string, IconGlyph> = {};
  const aliases: Record<string, IconAlias> = {};
  for (const name of keep) {
    let at = name;
    for (let depth = 0; depth <= 8; depth++) {
      const glyph = data.icons?.[at];
      if (glyph) {
        icons[at] = glyph;
        break;
      }
      const alias = data.aliases?.[at];
      if (!alias) break;
      aliases[at] = alias;
      at = alias.parent;
    }
    if (!icons[name] && !aliases[name]) absentIds.add(`${prefix}:${name}`);
  }
  return { prefix, width: data.width, height: data.height, left: data.left, top: data.top, icons, aliases, info: data.info };
}

/**
 * Reads a chunk file and registers the glyphs asked for while it is read (all of them for 'all').
 * The rest of the chunk is not kept: a window draws a few glyphs of each chunk it reads, and a chunk
 * holds hundreds.
 */
function loadChunk(prefix: string, chunk: number, names: Iterable<string> | 'all'): Promise<void> {
  const key = `${prefix}/${chunk}`;
  if (wholeChunks.has(key)) return Promise.resolve();
  const running = chunkLoads.get(key);
  if (running) {
    if (names === 'all') running.keep = 'all';
    else if (running.keep !== 'all') for (const name of names) running.keep.add(name);
    return running.done;
  }
  const load: ChunkLoad = { keep: names === 'all' ? 'all' : new Set(names), done: Promise.resolve() };
  load.done = chunkLoader(prefix, chunk).then(
    (data) => {
      chunkLoads.delete(key);
      if (load.keep === 'all') {
        wholeChunks.add(key);
        addCollection({ ...data, prefix });
      } else {
        addCollection(pickGlyphs(data, prefix, load.keep));
      }
    },
    (err) => {
      chunkLoads.delete(key); // a failed read may be tried again
      console.warn(`[icons] could not load ${key}:`, err);
    },
  );
  chunkLoads.set(key, load);
  return load.done;
}

/** Makes sure the glyphs of these ids are registered, loading the chunks that hold missing ones. */
export async function loadIcons(ids: Iterable<string>): Promise<void> {
  const missing: { prefix: string; name: string; id: string }[] = [];
  for (const id of ids) {
    if (hasIcon(id) || absentIds.has(id)) continue;
    const parsed = parseIconId(id);
    if (parsed && isLoadableCollection(parsed.prefix)) missing.push({ ...parsed, id });
  }
  // The glyphs of a set registered later come with it: it is waited for before any chunk is read.
  const later = new Set(missing.map((m) => laterCollection(m.prefix)).filter((w): w is Promise<void> => !!w));
  if (later.size) await Promise.all(later);
  const byChunk = new Map<string, { prefix: string; chunk: number; names: string[] }>();
  for (const m of missing) {
    if (hasIcon(m.id)) continue;
    const chunk = iconBucket(m.name, chunkCountOf(m.prefix));
    const key = `${m.prefix}/${chunk}`;
    const group = byChunk.get(key) ?? { prefix: m.prefix, chunk, names: [] };
    group.names.push(m.name);
    byChunk.set(key, group);
  }
  await Promise.all([...byChunk.values()].map((g) => loadChunk(g.prefix, g.chunk, g.names)));
}

/** Loads every chunk of a public set, so the whole collection is registered (for icon pickers). */
export async function loadWholeCollection(prefix: string): Promise<IconCollection | undefined> {
  const count = chunkCountOf(prefix);
  await Promise.all(Array.from({ length: count }, (_, i) => loadChunk(prefix, i, 'all')));
  return getCollectionData(prefix);
}

/**
 * Names how the app registers a set later (a build-time subset loaded after start): for its prefix
 * the function answers the wait for it, or nothing once it is in.
 */
export function setLaterCollections(wait: (prefix: string) => Promise<void> | undefined): void {
  laterCollection = wait;
}

/** Replaces how chunk files are read (tests, or a host that serves assets differently). */
export function setIconChunkLoader(loader: IconChunkLoader): void {
  chunkLoader = loader;
  forgetChunkReads();
}

/** Forgets what was read of chunk files (reads under way, whole chunks, names found missing). */
function forgetChunkReads(): void {
  chunkLoads.clear();
  wholeChunks.clear();
  absentIds.clear();
}

/** Forgets every registered collection (tests). */
export function resetIconRegistry(): void {
  collections.clear();
  forgetChunkReads();
  version++;
}

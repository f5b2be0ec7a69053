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
const loadedChunks = new Map<string, Promise<void>>();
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

function loadChunk(prefix: string, chunk: number): Promise<void> {
  const key = `${prefix}/${chunk}`;
  let pending = loadedChunks.get(key);
  if (!pending) {
    pending = chunkLoader(prefix, chunk)
      .then((data) => addCollection({ ...data, prefix }))
      .catch((err) => {
        loadedChunks.delete(key);
        console.warn(`[icons] could not load ${key}:`, err);
      });
    loadedChunks.set(key, pending);
  }
  return pending;
}

/** Makes sure the glyphs of these ids are registered, loading the chunks that hold missing ones. */
export async function loadIcons(ids: Iterable<string>): Promise<void> {
  const work: Promise<void>[] = [];
  for (const id of ids) {
    if (hasIcon(id)) continue;
    const parsed = parseIconId(id);
    if (!parsed || !isLoadableCollection(parsed.prefix)) continue;
    work.push(loadChunk(parsed.prefix, iconBucket(parsed.name, chunkCountOf(parsed.prefix))));
  }
  await Promise.all(work);
}

/** Loads every chunk of a public set, so the whole collection is registered (for icon pickers). */
export async function loadWholeCollection(prefix: string): Promise<IconCollection | undefined> {
  const count = chunkCountOf(prefix);
  await Promise.all(Array.from({ length: count }, (_, i) => loadChunk(prefix, i)));
  return getCollectionData(prefix);
}

/** Replaces how chunk files are read (tests, or a host that serves assets differently). */
export function setIconChunkLoader(loader: IconChunkLoader): void {
  chunkLoader = loader;
  loadedChunks.clear();
}

/** Forgets every registered collection (tests). */
export function resetIconRegistry(): void {
  collections.clear();
  loadedChunks.clear();
  version++;
}

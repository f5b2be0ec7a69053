// Build-time asset pipeline of the kit, as a Vite plugin (used by `vite build`, the dev server and
// Vitest alike):
// - copies the interface fonts from their npm packages into static/fonts under fixed names;
// - resolves the kit's own glyph collections to glyph bodies (virtual:ostrelan-icons/kit);
// - subsets every public icon set to the glyphs the interface's sources name
//   (virtual:ostrelan-icons/subset/<prefix>), so no window loads a whole set it never shows;
// - splits every public set into small chunk files, /icons/<prefix>/<n>.json, from which any other
//   glyph is loaded on demand (emitted into the build, served by the dev server).
// Nothing is ever fetched from the network.
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { getIconData } from '@iconify/utils';
import { iconBucket } from './src/icons/bucket.js';
import { COLORED_GLYPHS, MONO_ALIASES, MONO_GLYPHS } from './src/icons/kit-glyphs.js';

const kitRoot = dirname(fileURLToPath(import.meta.url));
const requireFromKit = createRequire(join(kitRoot, 'package.json'));

/** Public icon sets shipped with the interface (prefix → npm package). */
export const PUBLIC_ICON_SETS = [
  'mdi',
  'carbon',
  'iconoir',
  'svg-spinners',
  'line-md',
  'tabler',
  'material-symbols',
  'solar',
  'fa',
  'fluent',
  'fluent-color',
  'material-icon-theme',
  'catppuccin',
  'vscode-icons',
  'twemoji',
  'circle-flags',
  'simple-icons',
];
const CHUNK_BYTES = 96 * 1024;
const SCAN_DIRS = ['ostrelan-ui/src', 'src'];

const FONT_FILES = [];
for (const [family, pkg] of [
  ['inter', '@fontsource-variable/inter'],
  ['jetbrains-mono', '@fontsource-variable/jetbrains-mono'],
]) {
  for (const [style, source] of [
    ['roman', 'normal'],
    ['italic', 'italic'],
  ]) {
    for (const subset of ['latin', 'latin-ext']) {
      FONT_FILES.push({ pkg, from: `files/${family}-${subset}-wght-${source}.woff2`, to: `${family}-${style}-${subset}.woff2` });
    }
  }
}

const VIRTUAL_PREFIX = 'virtual:ostrelan-icons/';
const RESOLVED_PREFIX = '\0' + VIRTUAL_PREFIX;

function setPath(prefix) {
  return requireFromKit.resolve(`@iconify-json/${prefix}/icons.json`);
}

const setCache = new Map();
function loadSet(prefix) {
  let set = setCache.get(prefix);
  if (!set) {
    set = JSON.parse(readFileSync(setPath(prefix), 'utf8'));
    setCache.set(prefix, set);
  }
  return set;
}

/** A glyph with its aliases and set defaults resolved into one self-contained record. */
function resolveGlyph(set, name) {
  const data = getIconData(set, name);
  if (!data) return null;
  const out = { body: data.body, width: data.width ?? 16, height: data.height ?? 16 };
  for (const key of ['left', 'top', 'rotate', 'hFlip', 'vFlip']) {
    if (data[key]) out[key] = data[key];
  }
  return out;
}

function sourceGlyph(id) {
  const [prefix, name] = id.split(':');
  const glyph = resolveGlyph(loadSet(prefix), name);
  if (!glyph) throw new Error(`ostrelan-ui: glyph ${id} not found`);
  return glyph;
}

/** Fits a source glyph onto a square grid of `size` by scaling its body. */
function fitToGrid(glyph, size) {
  const scale = size / Math.max(glyph.width, glyph.height);
  const dx = (size - glyph.width * scale) / 2 - (glyph.left ?? 0) * scale;
  const dy = (size - glyph.height * scale) / 2 - (glyph.top ?? 0) * scale;
  const body =
    scale === 1 && dx === 0 && dy === 0
      ? glyph.body
      : `<g transform="translate(${+dx.toFixed(4)} ${+dy.toFixed(4)}) scale(${+scale.toFixed(6)})">${glyph.body}</g>`;
  const out = { body };
  if (glyph.rotate) out.rotate = glyph.rotate;
  if (glyph.hFlip) out.hFlip = true;
  if (glyph.vFlip) out.vFlip = true;
  return out;
}

function kitCollections() {
  const monoIcons = {};
  const categories = {};
  for (const [category, glyphs] of Object.entries(MONO_GLYPHS)) {
    categories[category] = Object.keys(glyphs);
    for (const [name, source] of Object.entries(glyphs)) monoIcons[name] = fitToGrid(sourceGlyph(source), 24);
  }
  const monoAliases = {};
  for (const [alias, parent] of Object.entries(MONO_ALIASES)) {
    if (!monoIcons[parent]) throw new Error(`ostrelan-ui: alias ${alias} names the missing glyph ${parent}`);
    if (monoIcons[alias]) throw new Error(`ostrelan-ui: alias ${alias} is a glyph already`);
    monoAliases[alias] = { parent };
  }
  const coloredIcons = {};
  for (const [name, source] of Object.entries(COLORED_GLYPHS)) coloredIcons[name] = fitToGrid(sourceGlyph(source), 48);
  return {
    mono: {
      prefix: 'ostrelan-mono',
      width: 24,
      height: 24,
      icons: monoIcons,
      aliases: monoAliases,
      categories,
      info: { name: 'Ostrelan Mono', palette: false },
    },
    colored: { prefix: 'ostrelan-colored', width: 48, height: 48, icons: coloredIcons, info: { name: 'Ostrelan Colored', palette: true } },
  };
}

function walk(dir, out) {
  if (!existsSync(dir)) return out;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
    const full = join(dir, entry.name);
    if (entry.isDirectory()) walk(full, out);
    else if (/\.(ts|js|svelte)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name)) out.push(full);
  }
  return out;
}

/** Every "prefix:name" literal of a public set named in the sources. */
function referencedGlyphs(root) {
  const byPrefix = new Map(PUBLIC_ICON_SETS.map((p) => [p, new Set()]));
  const pattern = /["'`]([a-z0-9]+(?:-[a-z0-9]+)*):([a-z0-9]+(?:[-_][a-z0-9]+)*)["'`]/g;
  for (const dir of SCAN_DIRS) {
    for (const file of walk(join(root, dir), [])) {
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(pattern)) byPrefix.get(m[1])?.add(m[2]);
    }
  }
  return byPrefix;
}

function subsetOf(prefix, names) {
  const set = loadSet(prefix);
  const icons = {};
  for (const name of [...names].sort()) {
    const glyph = resolveGlyph(set, name);
    if (glyph) icons[name] = glyph;
  }
  return { prefix, icons, info: set.info ? { name: set.info.name, palette: !!set.info.palette } : undefined };
}

function chunkCount(prefix) {
  return Math.max(1, Math.ceil(statSync(setPath(prefix)).size / CHUNK_BYTES));
}

function chunksOf(prefix) {
  const set = loadSet(prefix);
  const count = chunkCount(prefix);
  const chunks = Array.from({ length: count }, () => ({ prefix, icons: {} }));
  const names = [...Object.keys(set.icons), ...Object.keys(set.aliases ?? {})];
  for (const name of names) {
    const glyph = resolveGlyph(set, name);
    if (!glyph) continue;
    if (set.icons[name]?.hidden || set.aliases?.[name]?.hidden) glyph.hidden = true;
    chunks[iconBucket(name, count)].icons[name] = glyph;
  }
  // The set's own facts travel with its first chunk, for the icon picker (categories, display name).
  if (set.categories) chunks[0].categories = set.categories;
  if (set.info) chunks[0].info = { name: set.info.name, palette: !!set.info.palette };
  return chunks;
}

function copyFonts(root) {
  const dest = join(root, 'static', 'fonts');
  mkdirSync(dest, { recursive: true });
  for (const f of FONT_FILES) {
    const src = join(dirname(requireFromKit.resolve(`${f.pkg}/package.json`)), f.from);
    const target = join(dest, f.to);
    if (!existsSync(target) || statSync(target).size !== statSync(src).size) copyFileSync(src, target);
  }
}

export function ostrelanUi() {
  let root = process.cwd();
  let isBuild = false;
  let isSsr = false;
  let referenced = null;
  const refs = () => (referenced ??= referencedGlyphs(root));
  return {
    name: 'ostrelan-ui',
    configResolved(config) {
      root = config.root;
      isBuild = config.command === 'build';
      isSsr = !!config.build?.ssr;
    },
    buildStart() {
      copyFonts(root);
    },
    resolveId(id) {
      if (id.startsWith(VIRTUAL_PREFIX)) return '\0' + id;
      return null;
    },
    load(id) {
      if (!id.startsWith(RESOLVED_PREFIX)) return null;
      const what = id.slice(RESOLVED_PREFIX.length);
      if (what === 'kit') return `export default ${JSON.stringify(kitCollections())};`;
      if (what === 'manifest') {
        const manifest = Object.fromEntries(PUBLIC_ICON_SETS.map((p) => [p, chunkCount(p)]));
        return `export default ${JSON.stringify(manifest)};`;
      }
      if (what.startsWith('subset/')) {
        const prefix = what.slice('subset/'.length);
        const names = refs().get(prefix);
        if (!names) throw new Error(`ostrelan-ui: unknown icon set ${prefix}`);
        return `export default ${JSON.stringify(subsetOf(prefix, names))};`;
      }
      return null;
    },
    configureServer(server) {
      const served = new Map();
      server.middlewares.use((req, res, next) => {
        const m = /^\/icons\/([a-z0-9-]+)\/(\d+)\.json$/.exec(req.url?.split('?')[0] ?? '');
        if (!m || !PUBLIC_ICON_SETS.includes(m[1])) return next();
        if (!served.has(m[1])) served.set(m[1], chunksOf(m[1]));
        const chunk = served.get(m[1])[Number(m[2])];
        if (!chunk) return next();
        res.setHeader('Content-Type', 'application/json');
        res.end(JSON.stringify(chunk));
      });
    },
    generateBundle() {
      if (!isBuild || isSsr) return;
      for (const prefix of PUBLIC_ICON_SETS) {
        chunksOf(prefix).forEach((chunk, i) => {
          this.emitFile({ type: 'asset', fileName: `icons/${prefix}/${i}.json`, source: JSON.stringify(chunk) });
        });
        setCache.delete(prefix);
      }
    },
  };
}

export default ostrelanUi;

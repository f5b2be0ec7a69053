// The documentation build: turns the Markdown sources under content/<set id>/ (front matter per page,
// a _section.json per section directory) into the manifest of both guides and one body per page.
// Every problem found is collected; a build with problems fails and lists them all.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { splitFrontMatter } from './front-matter.mjs';
import { resolveDocLinkSlugFromPage, isNonPageLink } from './doc-links.mjs';

export const DOC_SETS = [
  { id: 'korvel', title: 'Korvel documentation', adaptedRoot: 'documentation/user' },
  { id: 'korvel-developer', title: 'Korvel plugin documentation', adaptedRoot: 'documentation/developer' },
];
export const SCHEMA_VERSION = 2;
const PRODUCT_SITE = 'korvel';
const PAGE_KEYS = new Set(['title', 'description', 'order', 'icon', 'aliases', 'hidden', 'ai_disclosure']);
const SECTION_KEYS = new Set(['title', 'order', 'icon']);
const SLUG_SEGMENT = /^[a-z0-9][a-z0-9-]*$/;
const ICON_ID = /^[a-z0-9]+(?:-[a-z0-9]+)*:[a-z0-9]+(?:-[a-z0-9]+)*$/;

export class DocumentationBuildError extends Error {
  /** @param {string[]} problems */
  constructor(problems) {
    super(`Documentation build failed:\n${problems.map((p) => `  - ${p}`).join('\n')}`);
    this.name = 'DocumentationBuildError';
    this.problems = problems;
  }
}

/**
 * @param {{ contentDir: string, helpSpotsFile?: string, iconExists?: (id: string) => boolean, linkFilter?: (target: string) => boolean }} options
 * @returns {{ manifest: Record<string, any>, bodies: Map<string, string>, files: string[], problems: string[] }}
 */
export function buildDocumentation(options) {
  const { contentDir } = options;
  /** @type {string[]} */
  const problems = [];
  /** @type {Map<string, string>} */
  const bodies = new Map();
  /** @type {string[]} */
  const files = [];
  /** @type {Record<string, any>} */
  const manifest = {};
  /** page → its links, checked once every set is built */
  const linkChecks = [];

  for (const set of DOC_SETS) {
    const root = join(contentDir, set.id);
    if (!existsSync(root) || !statSync(root).isDirectory()) {
      problems.push(`${set.id}: the set's folder content/${set.id} is missing`);
      continue;
    }
    const built = buildSet(set, root, { problems, bodies, files, linkChecks, iconExists: options.iconExists });
    if (built) manifest[set.id] = built;
  }

  for (const { set, page, body } of linkChecks) {
    const pagesBySlug = manifest[set.id]?.pagesBySlug;
    if (!pagesBySlug) continue;
    const adaptedPath = page.filePath.replace(`content/${set.id}`, set.adaptedRoot);
    for (const target of markdownLinkTargets(body)) {
      if (isNonPageLink(target) || (options.linkFilter && !options.linkFilter(target))) continue;
      if (/^[a-z][a-z0-9+.-]*:/i.test(target)) {
        problems.push(`${page.filePath}: the link "${target}" uses a scheme the help tab does not open`);
        continue;
      }
      const slug = resolveDocLinkSlugFromPage(target, adaptedPath);
      if (slug === undefined) {
        problems.push(`${page.filePath}: the link "${target}" leaves the documentation`);
        continue;
      }
      const crossesSet = !docPathIn(target, adaptedPath, set.adaptedRoot);
      if (crossesSet) {
        problems.push(`${page.filePath}: the link "${target}" leads into the other documentation set`);
        continue;
      }
      if (!findPage(manifest[set.id], slug)) problems.push(`${page.filePath}: the link "${target}" leads to no page (slug "${slug}")`);
    }
  }

  if (options.helpSpotsFile) checkHelpSpots(options.helpSpotsFile, manifest.korvel, problems);

  return { manifest, bodies, files, problems };
}

/** The build used by the interface: throws with every problem listed. */
export function buildDocumentationOrThrow(options) {
  const result = buildDocumentation(options);
  if (result.problems.length > 0) throw new DocumentationBuildError(result.problems);
  return result;
}

function docPathIn(target, adaptedPagePath, adaptedRoot) {
  const path = target.split('#')[0];
  const segs = [];
  for (const seg of `${adaptedPagePath.slice(0, adaptedPagePath.lastIndexOf('/'))}/${path}`.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') segs.pop();
    else segs.push(seg);
  }
  return segs.join('/').startsWith(`${adaptedRoot}/`) || segs.join('/') === adaptedRoot;
}

/** The page a slug names in a built set: the slug, an alias's target, or slug + "/index". */
export function findPage(set, slug) {
  if (!set) return undefined;
  if (slug === '') return set.home;
  const direct = set.pagesBySlug[slug];
  if (direct) return direct;
  const alias = set.aliasesBySlug[slug];
  if (alias !== undefined) return set.pagesBySlug[alias];
  return set.pagesBySlug[`${slug}/index`];
}

function checkHelpSpots(file, userSet, problems) {
  let table;
  try {
    table = JSON.parse(readFileSync(file, 'utf8'));
  } catch (err) {
    problems.push(`help spots: ${file} cannot be read: ${err instanceof Error ? err.message : String(err)}`);
    return;
  }
  for (const record of Array.isArray(table?.spots) ? table.spots : []) {
    const slug = record?.content?.docSlug;
    if (slug === undefined) continue;
    if (typeof slug !== 'string' || !findPage(userSet, slug)) {
      problems.push(`help spot "${record?.id}": its guide link "${String(slug)}" leads to no page of the user guide`);
    }
  }
}

/**
 * Link targets of a Markdown text: inline links and images, reference definitions and HTML href
 * attributes, outside code spans and fenced code.
 * @param {string} markdown
 */
export function markdownLinkTargets(markdown) {
  const targets = [];
  let fence = null;
  for (const rawLine of markdown.split('\n')) {
    const fenceMatch = /^\s{0,3}(`{3,}|~{3,})/.exec(rawLine);
    if (fenceMatch) {
      const marker = fenceMatch[1];
      if (!fence) {
        fence = marker;
        continue;
      }
      if (marker[0] === fence[0] && marker.length >= fence.length) {
        fence = null;
        continue;
      }
    }
    if (fence) continue;
    if (/^( {4}|\t)/.test(rawLine)) continue;
    const line = rawLine.replace(/(`+)[^`]*?\1/g, '');
    const def = /^\s{0,3}\[[^\]]+\]:\s*<?([^\s>]+)>?/.exec(line);
    if (def) {
      targets.push(def[1]);
      continue;
    }
    for (const m of line.matchAll(/\]\(\s*<?([^\s)>]*)>?(?:\s+"[^"]*")?\s*\)/g)) targets.push(m[1]);
    for (const m of line.matchAll(/\bhref\s*=\s*["']([^"']*)["']/gi)) targets.push(m[1]);
  }
  return targets;
}

function readJson(file, problems) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch (err) {
    problems.push(`${file}: ${err instanceof Error ? err.message : String(err)}`);
    return undefined;
  }
}

function buildSet(set, root, ctx) {
  const { problems } = ctx;
  const rel = (abs) => `content/${set.id}/${relative(root, abs).split('\\').join('/')}`;
  /** @type {Record<string, any>} */
  const pagesBySlug = {};
  /** @type {Record<string, string>} */
  const aliasesBySlug = {};
  const aliasOwners = new Map();

  const checkIcon = (where, icon) => {
    if (icon === undefined) return undefined;
    if (typeof icon !== 'string' || !ICON_ID.test(icon)) {
      problems.push(`${where}: "icon" must be an icon id such as "ostrelan-mono:folder"`);
      return undefined;
    }
    if (ctx.iconExists && !ctx.iconExists(icon)) problems.push(`${where}: the icon "${icon}" does not exist`);
    return icon;
  };

  const readPage = (abs, slug, kind) => {
    const where = rel(abs);
    ctx.files.push(abs);
    let parsed;
    try {
      parsed = splitFrontMatter(readFileSync(abs, 'utf8'));
    } catch (err) {
      problems.push(`${where}: ${err instanceof Error ? err.message : String(err)}`);
      return undefined;
    }
    const { data, body } = parsed;
    for (const key of Object.keys(data)) if (!PAGE_KEYS.has(key)) problems.push(`${where}: unknown front matter key "${key}"`);
    const before = problems.length;
    if (typeof data.title !== 'string' || data.title.trim() === '') problems.push(`${where}: "title" is required (a text)`);
    if (data.description !== undefined && typeof data.description !== 'string') problems.push(`${where}: "description" must be a text`);
    if (typeof data.ai_disclosure !== 'boolean') problems.push(`${where}: "ai_disclosure" is required (true or false)`);
    if (data.hidden !== undefined && typeof data.hidden !== 'boolean') problems.push(`${where}: "hidden" must be true or false`);
    if (kind === 'leaf') {
      if (!Number.isInteger(data.order) || data.order < 1) problems.push(`${where}: "order" is required (a whole number from 1)`);
    } else if (data.order !== undefined) {
      problems.push(`${where}: "order" belongs to leaf pages only (home and section index pages take no order)`);
    }
    let aliases = [];
    if (data.aliases !== undefined) {
      if (!Array.isArray(data.aliases) || data.aliases.some((a) => typeof a !== 'string' || a.trim() === '')) {
        problems.push(`${where}: "aliases" must be a list of slugs`);
      } else {
        aliases = data.aliases.map((a) => a.replace(/^\/+|\/+$/g, ''));
      }
    }
    const icon = checkIcon(where, data.icon);
    if (problems.length > before) return undefined;
    const filePath =
      kind === 'home'
        ? `content/${set.id}/index.md`
        : kind === 'index'
          ? `content/${set.id}/${slug}/index.md`
          : `content/${set.id}/${slug}.md`;
    /** @type {Record<string, any>} */
    const page = {
      slug,
      aliases,
      href: slug === '' ? `/${set.id}` : `/${set.id}/${slug}`,
      title: data.title.trim(),
      description: typeof data.description === 'string' ? data.description.trim() : '',
      hidden: data.hidden === true,
      filePath,
    };
    if (kind === 'leaf') page.order = data.order;
    if (icon) page.icon = icon;
    page.aiDisclosure = data.ai_disclosure;
    pagesBySlug[slug] = page;
    ctx.bodies.set(`${set.id}:${slug}`, body);
    ctx.linkChecks.push({ set, page, body });
    for (const alias of aliases) {
      const owner = aliasOwners.get(alias);
      if (owner !== undefined && owner !== slug) problems.push(`${where}: the alias "${alias}" is also an alias of "${owner}"`);
      aliasOwners.set(alias, slug);
      aliasesBySlug[alias] = slug;
    }
    return page;
  };

  const checkOrders = (where, items, what) => {
    const seen = new Map();
    for (const item of items) {
      if (seen.has(item.order))
        problems.push(`${where}: ${what} "${seen.get(item.order)}" and "${item.id ?? item.slug}" share the order ${item.order}`);
      else seen.set(item.order, item.id ?? item.slug);
    }
  };

  const readDir = (dirAbs, dirSlug) => {
    /** @type {any[]} */ const pages = [];
    /** @type {any[]} */ const sections = [];
    for (const name of readdirSync(dirAbs).sort()) {
      const abs = join(dirAbs, name);
      if (name.startsWith('.') || name === 'README.md' || name === '_section.json') continue;
      if (dirSlug === '' && name === 'index.md') continue;
      if (dirSlug !== '' && name === 'index.md') continue;
      const stem = name.replace(/\.md$/, '');
      const childSlug = dirSlug === '' ? stem : `${dirSlug}/${stem}`;
      if (statSync(abs).isDirectory()) {
        if (!SLUG_SEGMENT.test(name)) {
          problems.push(`${rel(abs)}: a section folder name must be lower-case letters, digits and dashes`);
          continue;
        }
        const section = readSection(abs, childSlug);
        if (section) sections.push(section);
      } else if (name.endsWith('.md')) {
        if (!SLUG_SEGMENT.test(stem) || stem === 'index') {
          problems.push(`${rel(abs)}: a page file name must be lower-case letters, digits and dashes`);
          continue;
        }
        const page = readPage(abs, childSlug, 'leaf');
        if (page) pages.push(page);
      } else {
        problems.push(`${rel(abs)}: only Markdown pages (.md) and section folders belong in the documentation`);
      }
    }
    pages.sort((a, b) => a.order - b.order);
    sections.sort((a, b) => a.order - b.order);
    checkOrders(dirSlug === '' ? `content/${set.id}` : `content/${set.id}/${dirSlug}`, pages, 'the pages');
    checkOrders(dirSlug === '' ? `content/${set.id}` : `content/${set.id}/${dirSlug}`, sections, 'the sections');
    return { pages, sections };
  };

  const readSection = (dirAbs, id) => {
    const metaFile = join(dirAbs, '_section.json');
    if (!existsSync(metaFile)) {
      problems.push(`${rel(dirAbs)}: the section has no _section.json (title, order, icon)`);
      return undefined;
    }
    const meta = readJson(metaFile, problems);
    if (!meta) return undefined;
    const where = rel(metaFile);
    const before = problems.length;
    if (typeof meta !== 'object' || Array.isArray(meta)) {
      problems.push(`${where}: must be an object`);
      return undefined;
    }
    for (const key of Object.keys(meta)) if (!SECTION_KEYS.has(key)) problems.push(`${where}: unknown key "${key}"`);
    if (typeof meta.title !== 'string' || meta.title.trim() === '') problems.push(`${where}: "title" is required (a text)`);
    if (!Number.isInteger(meta.order) || meta.order < 1) problems.push(`${where}: "order" is required (a whole number from 1)`);
    const icon = checkIcon(where, meta.icon);
    if (meta.icon === undefined) problems.push(`${where}: "icon" is required`);
    const indexAbs = join(dirAbs, 'index.md');
    const indexPage = existsSync(indexAbs) ? readPage(indexAbs, id, 'index') : undefined;
    const { pages, sections } = readDir(dirAbs, id);
    if (problems.length > before) return undefined;
    /** @type {Record<string, any>} */
    const section = { id, title: meta.title.trim(), order: meta.order, icon: icon ?? '', pages, sections };
    if (indexPage) section.indexPage = indexPage;
    return section;
  };

  const homeAbs = join(root, 'index.md');
  if (!existsSync(homeAbs)) {
    problems.push(`content/${set.id}: the set has no home page (index.md)`);
    return undefined;
  }
  const home = readPage(homeAbs, '', 'home');
  const { pages: looseTopPages, sections } = readDir(root, '');
  if (!home) return undefined;

  for (const [alias, target] of Object.entries(aliasesBySlug)) {
    if (pagesBySlug[alias]) problems.push(`content/${set.id}: the alias "${alias}" of "${target}" is the slug of a page`);
  }

  /** @type {any[]} */
  const flatPageOrder = [home, ...looseTopPages];
  const walk = (section) => {
    if (section.indexPage) flatPageOrder.push(section.indexPage);
    flatPageOrder.push(...section.pages);
    section.sections.forEach(walk);
  };
  sections.forEach(walk);

  return {
    id: set.id,
    title: set.title,
    productSite: PRODUCT_SITE,
    schemaVersion: SCHEMA_VERSION,
    rootDir: `/content/${set.id}`,
    home,
    looseTopPages,
    sections,
    pagesBySlug,
    aliasesBySlug,
    flatPageOrder,
  };
}

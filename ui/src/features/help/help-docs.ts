// The interface's view of the documentation package: the two guides under the help tab's set ids,
// page file paths under "documentation/user" and "documentation/developer" (for link resolution), page
// bodies loaded on demand, and the link and lookup rules of the help tab.
import {
  manifest as packageManifest,
  loadPage,
  type PackageDocPage,
  type PackageDocSection,
  type PackageDocSet,
} from '@korvel/documentation';
import {
  docBasename,
  docDirname,
  docJoin,
  docNormalize,
  hrefToDocSlug,
  isExternalDocLink,
  resolveDocLinkSlugFromPage,
} from '../../../documentation/build/doc-links.mjs';

export { docBasename, docDirname, docJoin, docNormalize, hrefToDocSlug, isExternalDocLink, resolveDocLinkSlugFromPage };

export type HelpDocSetId = 'user' | 'developer';
export const USER_DOC_SET_ID: HelpDocSetId = 'user';
export const DEVELOPER_DOC_SET_ID: HelpDocSetId = 'developer';
export type DocPageStatus = 'experimental';

export interface DocPage {
  slug: string;
  aliases: string[];
  href: string;
  title: string;
  description?: string;
  hidden: boolean;
  filePath: string;
  order?: number;
  icon?: string;
  aiDisclosure: boolean;
  section?: string;
  lastmod?: string;
  status?: DocPageStatus;
}

export interface DocSection {
  id: string;
  title: string;
  order: number;
  icon: string;
  pages: DocPage[];
  sections: DocSection[];
  indexPage?: DocPage;
}

export interface HelpDocSet {
  id: HelpDocSetId;
  title: string;
  schemaVersion?: number;
  home: DocPage;
  looseTopPages: DocPage[];
  sections: DocSection[];
  pagesBySlug: Record<string, DocPage>;
  aliasesBySlug: Record<string, string>;
  flatPageOrder: DocPage[];
}

const PACKAGE_SET: Record<HelpDocSetId, 'korvel' | 'korvel-developer'> = { user: 'korvel', developer: 'korvel-developer' };
const ADAPTED_ROOT: Record<HelpDocSetId, string> = { user: 'documentation/user', developer: 'documentation/developer' };

export function packageSetId(set: HelpDocSetId): string {
  return PACKAGE_SET[set];
}

/** One package set adapted: every page copied once and referred to by that one object everywhere. */
export function adaptDocSet(id: HelpDocSetId, source: PackageDocSet): HelpDocSet {
  const from = `content/${PACKAGE_SET[id]}`;
  const pagesBySlug: Record<string, DocPage> = {};
  for (const [slug, page] of Object.entries(source.pagesBySlug)) {
    pagesBySlug[slug] = {
      ...page,
      aliases: [...(page.aliases ?? [])],
      filePath: page.filePath.replace(from, ADAPTED_ROOT[id]),
      aiDisclosure: page.aiDisclosure ?? false,
    };
  }
  const ref = (page: PackageDocPage): DocPage =>
    pagesBySlug[page.slug] ??
    (pagesBySlug[page.slug] = {
      ...page,
      filePath: page.filePath.replace(from, ADAPTED_ROOT[id]),
      aiDisclosure: page.aiDisclosure ?? false,
    });
  const section = (s: PackageDocSection): DocSection => {
    const out: DocSection = {
      id: s.id,
      title: s.title,
      order: s.order,
      icon: s.icon,
      pages: s.pages.map(ref),
      sections: s.sections.map(section),
    };
    if (s.indexPage) out.indexPage = ref(s.indexPage);
    return out;
  };
  return {
    id,
    title: source.title,
    schemaVersion: source.schemaVersion,
    home: ref(source.home),
    looseTopPages: source.looseTopPages.map(ref),
    sections: source.sections.map(section),
    pagesBySlug,
    aliasesBySlug: source.aliasesBySlug,
    flatPageOrder: source.flatPageOrder.map(ref),
  };
}

let adapted: Record<HelpDocSetId, HelpDocSet> | null = null;

/** The adapted set (adapted once, on first use). */
export function getDocManifest(set: HelpDocSetId): HelpDocSet {
  if (!adapted)
    adapted = {
      user: adaptDocSet('user', packageManifest.korvel),
      developer: adaptDocSet('developer', packageManifest['korvel-developer']),
    };
  return adapted[set];
}

/** The Markdown of a page of a set. Fails with "Unknown documentation page: {set}:{slug}". */
export async function getDocMarkdownBody(slug: string, set: HelpDocSetId): Promise<string> {
  const { markdown } = await loadPage(PACKAGE_SET[set], slug);
  return markdown;
}

/** The page a slug names: the slug, an alias's target, else "{slug}/index"; "" is the home page. */
export function resolveDocPage(slug: string, set: HelpDocSetId | HelpDocSet): DocPage | undefined {
  const docs = typeof set === 'string' ? getDocManifest(set) : set;
  if (slug === '') return docs.home;
  const direct = docs.pagesBySlug[slug];
  if (direct) return direct;
  const target = docs.aliasesBySlug[slug];
  if (target !== undefined) return target === '' ? docs.home : docs.pagesBySlug[target];
  return docs.pagesBySlug[`${slug}/index`];
}

export function titleForHelpSlug(slug: string, set: HelpDocSetId | HelpDocSet = USER_DOC_SET_ID): string {
  return resolveDocPage(slug, set)?.title ?? 'Help';
}

/** The sidebar icon of a page: its own, else its section's. */
export function resolveDocSidebarIcon(pageIcon?: string, sectionIcon?: string): string | undefined {
  return pageIcon || sectionIcon || undefined;
}

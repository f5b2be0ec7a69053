// What the help tab derives from its state and the guide it shows: breadcrumbs and sidebar rows.
import { resolveDocPage, type DocPage, type DocSection, type HelpDocSet } from './help-docs';
import { HELP_BREADCRUMB_ROOT_LABEL, HELP_DOC_SET_LABELS } from './help-tab-state';

// --- breadcrumbs ------------------------------------------------------------------------------------

export interface HelpBreadcrumb {
  label: string;
  /** The slug the crumb leads to; absent on the last crumb (the page itself). */
  slug?: string;
}

/** The chain of sections from the outermost to the one that holds the page. */
function sectionChain(sections: DocSection[], page: DocPage): DocSection[] | undefined {
  for (const s of sections) {
    if (s.indexPage === page || s.pages.includes(page)) return [s];
    const inner = sectionChain(s.sections, page);
    if (inner) return [s, ...inner];
  }
  return undefined;
}

export function buildHelpBreadcrumbs(docs: HelpDocSet, slug: string): HelpBreadcrumb[] {
  const crumbs: HelpBreadcrumb[] = [
    { label: HELP_BREADCRUMB_ROOT_LABEL, slug: '' },
    { label: HELP_DOC_SET_LABELS[docs.id], slug: '' },
  ];
  const page = resolveDocPage(slug, docs);
  if (!page || page === docs.home) return crumbs;
  for (const s of sectionChain(docs.sections, page) ?? []) {
    if (s.indexPage === page) break;
    crumbs.push({ label: s.title, slug: s.indexPage?.slug ?? s.id });
  }
  crumbs.push({ label: page.title });
  return crumbs;
}

// --- sidebar -----------------------------------------------------------------------------------------

export type HelpSidebarRow =
  | { kind: 'group'; section: DocSection; depth: number; active: boolean; ancestor: boolean; expanded: boolean }
  | { kind: 'page'; page: DocPage; depth: number; fallbackIcon: string; active: boolean };

export function buildHelpSidebarRows(docs: HelpDocSet, currentSlug: string, expansion: Record<string, boolean> = {}): HelpSidebarRow[] {
  const rows: HelpSidebarRow[] = [];
  const visit = (section: DocSection, depth: number) => {
    const active = section.indexPage !== undefined && section.indexPage.slug === currentSlug;
    const ancestor = !active && (currentSlug === section.id || currentSlug.startsWith(`${section.id}/`));
    const override = expansion[section.id];
    const expanded = override !== undefined ? override : ancestor;
    rows.push({ kind: 'group', section, depth, active, ancestor, expanded });
    if (!expanded) return;
    for (const page of section.pages) {
      if (page.hidden) continue;
      rows.push({ kind: 'page', page, depth: depth + 1, fallbackIcon: section.icon, active: page.slug === currentSlug });
    }
    for (const child of section.sections) visit(child, depth + 1);
  };
  for (const s of docs.sections) visit(s, 0);
  return rows;
}

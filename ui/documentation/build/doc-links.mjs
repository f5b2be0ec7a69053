// Path and link rules of the documentation, shared by the documentation build (its link check) and the
// interface's help adapter, so a link the build accepts is exactly a link the help tab can follow.

const WEB_TARGET = /^(https?:|mailto:|tel:)/i;

/** @param {string} p */
function slashes(p) {
  return String(p).replace(/\\/g, '/');
}

/** Last segment of a path; trailing separators are ignored. @param {string} p */
export function docBasename(p) {
  const s = slashes(p).replace(/\/+$/, '');
  const at = s.lastIndexOf('/');
  return at === -1 ? s : s.slice(at + 1);
}

/** Directory of a path: "." without separator, "/" directly under the root. @param {string} p */
export function docDirname(p) {
  const s = slashes(p);
  const trimmed = s.replace(/\/+$/, '');
  if (trimmed === '' && s.startsWith('/')) return '/';
  const at = trimmed.lastIndexOf('/');
  if (at === -1) return '.';
  if (at === 0) return '/';
  return trimmed.slice(0, at);
}

/** Joins segments, dropping empty and "." segments and keeping "..". @param {...string} parts */
export function docJoin(...parts) {
  const lead = parts.length > 0 && slashes(parts[0]).startsWith('/');
  const segs = [];
  for (const part of parts) for (const seg of slashes(part).split('/')) if (seg !== '' && seg !== '.') segs.push(seg);
  return (lead ? '/' : '') + segs.join('/');
}

/** Normalises: ".." removes the segment before it (nothing at the start); "." when nothing is left. @param {string} p */
export function docNormalize(p) {
  const s = slashes(p);
  const lead = s.startsWith('/');
  /** @type {string[]} */
  const out = [];
  for (const seg of s.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      out.pop();
      continue;
    }
    out.push(seg);
  }
  if (out.length === 0) return lead ? '/' : '.';
  return (lead ? '/' : '') + out.join('/');
}

/** Whether a link target is not a page link (empty, an anchor, or a web, mail or telephone address). @param {string} target */
export function isNonPageLink(target) {
  return !target || target.startsWith('#') || WEB_TARGET.test(target);
}

/** Whether a link target is a web, mail or telephone address. @param {string} target */
export function isExternalDocLink(target) {
  return WEB_TARGET.test(target ?? '');
}

const DOC_ROOTS = ['documentation/user/', 'documentation/developer/'];

/**
 * Turns a link written inside a page into a slug, or undefined when the link is not a page link or
 * leaves the documentation. The set is not part of the result.
 * @param {string} target the link as written
 * @param {string} pageFilePath the page's adapted file path ("documentation/user/…")
 * @returns {string | undefined}
 */
export function resolveDocLinkSlugFromPage(target, pageFilePath) {
  if (isNonPageLink(target)) return undefined;
  const hash = target.indexOf('#');
  const path = hash === -1 ? target : target.slice(0, hash);
  if (path === '' || path === '.' || path === './') return '';
  let joined = docNormalize(docJoin(docDirname(pageFilePath), path));
  if (!/\.md$/i.test(joined)) joined += '.md';
  const root = DOC_ROOTS.find((r) => joined.startsWith(r));
  if (!root) return undefined;
  const rest = joined.slice(root.length, -3);
  if (docBasename(rest) === 'index') {
    const dir = docDirname(rest);
    return dir === '.' ? '' : dir;
  }
  return rest;
}

/** A link already transformed by the renderer → slug, or undefined for non-page links. @param {string} href */
export function hrefToDocSlug(href) {
  if (isNonPageLink(href)) return undefined;
  const hash = href.indexOf('#');
  let part = hash === -1 ? href : href.slice(0, hash);
  if (part.startsWith('./')) part = part.slice(2);
  if (part === '' || part === '.') return '';
  return part;
}

// Foreign documents are rendered into the page that also holds the command channel, so what a
// document brings is cut down before it is shown: no element that can run or embed content, no event
// handler attributes, pictures only from the package itself (blob: or data: addresses), and link
// targets only http, https and mailto. Clicks on the links that stay go to the system opener;
// in-document anchors scroll the viewer instead.
const DROP = 'script, iframe, frame, frameset, object, embed, applet, link, meta, base, form, portal, noscript, template';
const LINK_SCHEMES = /^(https?|mailto):/i;
const PICTURE_SCHEMES = /^(blob|data):/i;
const URL_ATTRS = ['src', 'srcset', 'poster', 'background', 'action', 'formaction', 'data'];
export const ANCHOR_ATTR = 'data-doc-anchor';

export function isAllowedLink(href: string): boolean {
  return LINK_SCHEMES.test(href.trim());
}

function cleanElement(el: Element): void {
  for (const attr of [...el.attributes]) {
    const name = attr.name.toLowerCase();
    if (name.startsWith('on')) el.removeAttribute(attr.name);
    else if (name === 'href' || name === 'xlink:href') {
      const value = attr.value.trim();
      const isLink = el.localName === 'a' || el.localName === 'area';
      if (isLink && isAllowedLink(value)) continue;
      if (!isLink && PICTURE_SCHEMES.test(value)) continue;
      el.removeAttribute(attr.name);
      if (isLink && value.startsWith('#') && value.length > 1) el.setAttribute(ANCHOR_ATTR, value.slice(1));
    } else if (URL_ATTRS.includes(name)) {
      if (name !== 'srcset' && PICTURE_SCHEMES.test(attr.value.trim())) continue;
      el.removeAttribute(attr.name);
    } else if (name === 'style' && /url\s*\(/i.test(attr.value)) {
      el.setAttribute('style', attr.value.replace(FOREIGN_URL, 'none'));
    }
  }
  if (el.localName === 'a' && el.hasAttribute('target')) el.removeAttribute('target');
}

const FOREIGN_URL = /url\s*\(\s*(['"]?)(?!blob:|data:)[^)]*\1\s*\)/gi;

/** Cleans a rendered document in place (run before the tree is attached to the page). */
export function sanitizeRenderedDocument(root: Element | DocumentFragment): void {
  for (const el of [...root.querySelectorAll(DROP)]) if (el.localName !== 'link' || !el.closest('svg')) el.remove();
  // Style sheets built from document text: no imports and no addresses outside the package.
  for (const style of root.querySelectorAll('style'))
    style.textContent = (style.textContent ?? '').replace(/@import[^;]*;?/gi, '').replace(FOREIGN_URL, 'none');
  if (root instanceof Element) cleanElement(root);
  for (const el of root.querySelectorAll('*')) cleanElement(el);
}

/** One click handler for a rendered document: links open in the system's browser or mail program. */
export function routeDocumentClick(event: MouseEvent, root: Element, open: (url: string) => void): void {
  const link = (event.target as Element | null)?.closest?.('a, area');
  if (!link || !root.contains(link)) return;
  event.preventDefault();
  const href = link.getAttribute('href');
  if (href && isAllowedLink(href)) {
    open(href.trim());
    return;
  }
  const anchor = link.getAttribute(ANCHOR_ATTR);
  if (anchor) {
    const target = [...root.querySelectorAll('[id], a[name]')].find((e) => e.id === anchor || e.getAttribute('name') === anchor);
    target?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }
}

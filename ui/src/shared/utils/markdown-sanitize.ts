// The allow-list sanitiser for HTML rendered from Markdown. Markdown reaches pages that hold the
// command channel, and some of it comes from outside (release notes, notes in copied folders), so only
// the elements and attributes below survive, and link and image addresses are limited to web, mail and
// the application's own schemes (relative addresses resolve inside the page's own scheme).
import DOMPurify from 'dompurify';

/** The elements that survive (the Markdown renderer keeps HTML tags of these, and shows other ones as text). */
export const MARKDOWN_ALLOWED_TAGS = [
  'a',
  'abbr',
  'b',
  'blockquote',
  'br',
  'caption',
  'code',
  'col',
  'colgroup',
  'dd',
  'del',
  'details',
  'div',
  'dl',
  'dt',
  'em',
  'figcaption',
  'figure',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'hr',
  'i',
  'img',
  'input',
  'ins',
  'kbd',
  'li',
  'mark',
  'ol',
  'p',
  'pre',
  's',
  'samp',
  'small',
  'span',
  'strong',
  'sub',
  'summary',
  'sup',
  'table',
  'tbody',
  'td',
  'tfoot',
  'th',
  'thead',
  'tr',
  'u',
  'ul',
];

const ALLOWED_ATTR = [
  'alt',
  'align',
  'checked',
  'class',
  'colspan',
  'disabled',
  'height',
  'href',
  'open',
  'rel',
  'rowspan',
  'span',
  'src',
  'start',
  'style',
  'tabindex',
  'target',
  'title',
  'type',
  'width',
];

/** http, https, mailto, korvel and korvel-file addresses, and addresses without a scheme. */
export const ALLOWED_URI = /^(?:(?:https?|mailto|korvel|korvel-file):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

let hooked = false;

function installHooks(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook('uponSanitizeElement', (node, data) => {
    // Only read-only check boxes (task items) may be inputs.
    if (data.tagName === 'input' && (node as Element).getAttribute('type')?.toLowerCase() !== 'checkbox') {
      node.parentNode?.removeChild(node);
    }
  });
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element;
    if (el.tagName === 'INPUT') el.setAttribute('disabled', '');
    // The address rule holds for every element, also where the sanitiser would let data addresses pass.
    for (const name of ['href', 'src']) {
      const value = el.getAttribute(name);
      if (value !== null && !ALLOWED_URI.test(value.replace(/[\u0000-\u0020]/g, ''))) el.removeAttribute(name);
    }
    if (el.tagName === 'A' && el.getAttribute('target')) el.setAttribute('rel', 'noopener noreferrer');
  });
}

export function sanitizeMarkdownHtml(html: string): string {
  installHooks();
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: MARKDOWN_ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOWED_URI_REGEXP: ALLOWED_URI,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  }) as string;
}

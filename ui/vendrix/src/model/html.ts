// What the HTML sanitizer of rendered blocks keeps and removes, for the model's warnings.

export const FORBIDDEN_HTML_ELEMENTS = [
  'form',
  'input',
  'textarea',
  'select',
  'option',
  'optgroup',
  'button',
  'fieldset',
  'legend',
  'label',
  'iframe',
  'object',
  'embed',
  'param',
  'script',
  'style',
  'link',
  'meta',
  'base',
];

export const ALLOWED_INLINE_HTML = new Set(
  (
    'div span section article aside header footer main nav figure figcaption details summary address h1 h2 h3 h4 h5 h6 ' +
    'p blockquote pre hr br wbr a abbr b bdi bdo cite code data dfn em i kbd mark q rp rt ruby s samp small strong sub sup ' +
    'time u var del ins ul ol li dl dt dd table thead tbody tfoot tr td th caption colgroup col img picture source'
  ).split(' '),
);

const FORBIDDEN_RE = new RegExp(`<\\s*(${FORBIDDEN_HTML_ELEMENTS.join('|')})(\\s|/|>|$)`, 'i');

/** Whether sanitizing this HTML would remove something (a forbidden element, a style or event attribute, a script URL). */
export function htmlBlockRemovesContent(html: string): boolean {
  if (FORBIDDEN_RE.test(html)) return true;
  const tags = html.match(/<[A-Za-z][^<>]*>/g) ?? [];
  for (const tag of tags) {
    if (/\sstyle\s*=/i.test(tag)) return true;
    if (/\son[a-z]+\s*=/i.test(tag)) return true;
    if (/\s(href|src)\s*=\s*["']?\s*(javascript|vbscript):/i.test(tag)) return true;
  }
  return false;
}

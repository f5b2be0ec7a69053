const INLINE = new Set(['B', 'STRONG', 'I', 'EM', 'U', 'S', 'DEL', 'INS', 'MARK', 'SMALL', 'SUB', 'SUP', 'CODE', 'KBD', 'SPAN', 'BR']);
const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/**
 * Keeps inline formatting and line breaks of a piece of markup and removes everything else: other
 * elements are replaced by their text, attributes are dropped, and newlines become line breaks.
 */
export function sanitizeInlineHtml(markup: string): string {
  if (typeof document === 'undefined') return escapeHtml(markup);
  const template = document.createElement('template');
  template.innerHTML = markup;
  const walk = (node: Node): string => {
    let out = '';
    for (const child of [...node.childNodes]) {
      if (child.nodeType === Node.TEXT_NODE) {
        out += escapeHtml(child.textContent ?? '').replace(/\n/g, '<br>');
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        const el = child as Element;
        const tag = el.tagName.toUpperCase();
        if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'TEMPLATE') continue;
        if (tag === 'BR') out += '<br>';
        else if (INLINE.has(tag)) out += `<${tag.toLowerCase()}>${walk(el)}</${tag.toLowerCase()}>`;
        else out += walk(el);
      }
    }
    return out;
  };
  return walk(template.content);
}

// Markdown → short plain text for cards and tooltips.

export const MARKDOWN_EXCERPT_LENGTH = 900;

/** One stretch of text without inline Markdown syntax. */
export function markdownInlineText(markdown: string): string {
  // Code spans are taken out first, so that underscores or asterisks inside them stay.
  const codes: string[] = [];
  let t = markdown.replace(/`([^`]+)`/g, (_m, code: string) => `\u0001${codes.push(code) - 1}\u0001`);
  t = t
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]+)\]\([^)]*\)/g, '$1')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/__(.+?)__/g, '$1')
    .replace(/\*(.+?)\*/g, '$1')
    .replace(/_(.+?)_/g, '$1')
    .replace(/\u0001(\d+)\u0001/g, (_m, n: string) => codes[Number(n)])
    .replace(/<[^>]+>/g, '')
    .replace(/[ \t]+/g, ' ');
  return t.trim();
}

export function markdownPlainTextExcerpt(markdown: string, maxLength = MARKDOWN_EXCERPT_LENGTH): string {
  if (!markdown || !markdown.trim()) return '';
  let t = markdown.replace(/\r\n/g, '\n').replace(/\u0001/g, '');
  t = t.replace(/^---[ \t]*\n[\s\S]*?\n---[ \t]*(?:\n|$)/, '');
  t = t.replace(/^[ \t]*```.*(?:\n|$)/gm, '');
  t = t
    .split('\n')
    .map((line) =>
      line
        .replace(/^ {0,3}#{1,6}[ \t]/, '')
        .replace(/^\s*> ?/, '')
        .replace(/^\s*[-+*]\s+/, '• ')
        .replace(/^\s*\d+[.)]\s+/, ''),
    )
    .join('\n');
  t = markdownInlineText(t).replace(/\n{3,}/g, '\n\n');
  if (t.length <= maxLength) return t;
  return `${t.slice(0, maxLength - 1).trimEnd()}…`;
}

// Markdown → one HTML string for read-only display: a lexical, line-based rewrite (no document tree)
// with highlighted code blocks, diagram containers, tables and a front-matter box. The result is
// sanitised with an allow-list before it is returned.
import './markdown.css';
import { isAbsolutePath, joinWithinRoot, parentDir } from './path';
import { localFileUrl } from './url';
import { MARKDOWN_ALLOWED_TAGS, sanitizeMarkdownHtml } from './markdown-sanitize';

type Highlighter = { codeToHtml(code: string, options: { lang: string; theme: string }): string };

export const MARKDOWN_HIGHLIGHT_THEME = 'korvel-theme';
export const MARKDOWN_HIGHLIGHT_VAR_PREFIX = '--md-hl-';

let highlighter: Promise<Highlighter> | undefined;

/** The code highlighter, created once on first use, with one theme drawn from CSS variables. */
function getHighlighter(): Promise<Highlighter> {
  highlighter ??= (async () => {
    const [{ createHighlighterCore, createCssVariablesTheme }, { createJavaScriptRegexEngine }] = await Promise.all([
      import('shiki/core'),
      import('shiki/engine/javascript'),
    ]);
    const theme = createCssVariablesTheme({
      name: MARKDOWN_HIGHLIGHT_THEME,
      variablePrefix: MARKDOWN_HIGHLIGHT_VAR_PREFIX,
      variableDefaults: {},
      fontStyle: true,
    });
    return (await createHighlighterCore({
      themes: [theme],
      langs: [
        import('shiki/langs/javascript.mjs'),
        import('shiki/langs/typescript.mjs'),
        import('shiki/langs/json.mjs'),
        import('shiki/langs/html.mjs'),
        import('shiki/langs/css.mjs'),
        import('shiki/langs/rust.mjs'),
        import('shiki/langs/python.mjs'),
        import('shiki/langs/go.mjs'),
        import('shiki/langs/cpp.mjs'),
        import('shiki/langs/java.mjs'),
        import('shiki/langs/sql.mjs'),
        import('shiki/langs/markdown.mjs'),
        import('shiki/langs/svelte.mjs'),
        import('shiki/langs/bash.mjs'),
        import('shiki/langs/sh.mjs'),
        import('shiki/langs/yaml.mjs'),
        import('shiki/langs/toml.mjs'),
      ],
      // The JavaScript regex engine: no WebAssembly, so the page's content policy stays strict.
      engine: createJavaScriptRegexEngine(),
    })) as unknown as Highlighter;
  })();
  return highlighter;
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const escapeAttr = (text: string) => escapeHtml(text).replace(/"/g, '&quot;');

export interface FrontMatterEntry {
  key: string;
  value: string;
}

export function parseFrontMatter(block: string): FrontMatterEntry[] {
  const out: FrontMatterEntry[] = [];
  for (const line of block.split('\n')) {
    const at = line.indexOf(':');
    if (at < 1) continue;
    const key = line.slice(0, at).trim();
    let value = line.slice(at + 1).trim();
    if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value[value.length - 1] === value[0]) value = value.slice(1, -1);
    if (key && value) out.push({ key, value });
  }
  return out;
}

/** The address of an image: as written, or a local file resolved against the note's folder. */
export function resolveMarkdownImageSource(src: string, filePath?: string): string {
  if (!filePath) return src;
  if (/^(?:https?|data|asset|file|korvel|korvel-file):/i.test(src)) return src;
  const path = src.startsWith('/') || /^[a-zA-Z]:/.test(src) || isAbsolutePath(src) ? src : joinWithinRoot(parentDir(filePath), src);
  try {
    return localFileUrl(path);
  } catch {
    return path;
  }
}

const TABLE_SEPARATOR_ROW = /^\|?[\s:]*-[\s:-]*\|/;
const isTableLine = (line: string) => line.trim().startsWith('|') || TABLE_SEPARATOR_ROW.test(line.trim());

/** Drops blank lines inside a table when the table goes on after them. */
function joinTableRuns(text: string): string {
  const lines = text.split('\n');
  const out: string[] = [];
  let inTable = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.trim() === '' && inTable) {
      let j = i + 1;
      while (j < lines.length && lines[j].trim() === '') j++;
      if (j < lines.length && isTableLine(lines[j])) {
        i = j - 1;
        continue;
      }
      inTable = false;
      out.push(line);
      continue;
    }
    inTable = isTableLine(line);
    out.push(line);
  }
  return out.join('\n');
}

const SEPARATOR_CELL = /^:?-+:?$/;

function splitCells(line: string): string[] {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

function separatorAlignments(line: string): string[] | undefined {
  if (!line.includes('|') && !line.includes(':')) return undefined;
  const cells = splitCells(line);
  if (cells.length === 0 || !cells.every((c) => SEPARATOR_CELL.test(c))) return undefined;
  return cells.map((c) => (c.startsWith(':') && c.endsWith(':') ? 'center' : c.endsWith(':') ? 'right' : 'left'));
}

function renderTables(text: string): string {
  const lines = text.split('\n');
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const header = lines[i];
    const align = header.length >= 2 && i + 2 < lines.length ? separatorAlignments(lines[i + 1]) : undefined;
    if (!align || lines[i + 2] === '' || lines[i + 2].length < 2) {
      out.push(header);
      continue;
    }
    let end = i + 2;
    while (end < lines.length && lines[end] !== '' && lines[end].length >= 2) end++;
    const cell = (tag: string, content: string, col: number) => `<${tag} style="text-align: ${align[col] ?? 'left'}">${content}</${tag}>`;
    const head = splitCells(header)
      .map((c, col) => cell('th', c, col))
      .join('');
    const body = lines
      .slice(i + 2, end)
      .map(
        (row) =>
          `<tr>${splitCells(row)
            .map((c, col) => cell('td', c, col))
            .join('')}</tr>`,
      )
      .join('');
    out.push(`<div class="md-table-wrap"><table class="md-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>`);
    i = end - 1;
  }
  return out.join('\n');
}

/** Wraps each run of lines that start with `marker` in one list element. */
function wrapRuns(text: string, marker: string, open: string, close: string): string {
  const lines = text.split('\n');
  const out: string[] = [];
  let run: string[] = [];
  const flush = () => {
    if (run.length) out.push(open + run.join('\n') + close);
    run = [];
  };
  for (const line of lines) {
    if (line.startsWith(marker)) run.push(line.slice(marker.length));
    else {
      flush();
      out.push(line);
    }
  }
  flush();
  return out.join('\n');
}

const isBlank = (c: string) => /\s/.test(c);
const isLineBreak = (c: string) => c === '\n' || c === '\r' || c === '\u2028' || c === '\u2029';

/**
 * Wraps every pair of `delim` within one line, the shortest first from the left, as the pattern
 * delim (content of at least one character) delim would with a lazy match, but in one pass: each
 * opening candidate looks up the next closing candidate instead of scanning the rest of its line, so
 * a long line full of lone delimiters ("*a *a *a …") costs linear time, not quadratic. With `flanked`
 * an opening delimiter must be followed and a closing one preceded by a non-blank, so bullet markers
 * and free-standing asterisks are no emphasis.
 */
export function wrapDelimited(text: string, delim: string, flanked: boolean, wrap: (inner: string) => string): string {
  const k = delim.length;
  const closers: number[] = [];
  const breaks: number[] = [];
  for (let j = 0; j < text.length; j++) {
    if (isLineBreak(text[j])) breaks.push(j);
    if (j > 0 && text.startsWith(delim, j) && (!flanked || !isBlank(text[j - 1]))) closers.push(j);
  }
  let out = '';
  let last = 0;
  let c = 0;
  let b = 0;
  let i = 0;
  while (i + k < text.length) {
    if (!text.startsWith(delim, i) || isLineBreak(text[i + k]) || (flanked && isBlank(text[i + k]))) {
      i++;
      continue;
    }
    const from = i + k + 1;
    while (c < closers.length && closers[c] < from) c++;
    while (b < breaks.length && breaks[b] < i + k) b++;
    const j = c < closers.length ? closers[c] : -1;
    if (j < 0 || (b < breaks.length && breaks[b] < j)) {
      i++;
      continue;
    }
    out += text.slice(last, i) + wrap(text.slice(i + k, j));
    last = i = j + k;
  }
  return out + text.slice(last);
}

const KEPT_TAGS = new Set(MARKDOWN_ALLOWED_TAGS);

// Private-use marks for stretches kept away from the later steps; they never survive to the output.
const MASK = '\u0001';
const maskPattern = new RegExp(`${MASK}(\\d+)${MASK}`, 'g');
const UL_MARK = '\u0002UL';
const OL_MARK = '\u0002OL';

export async function renderMarkdown(source: string, filePath?: string): Promise<string> {
  if (!source) return '';
  let text = source.replace(/\r\n/g, '\n').replace(/[\u0001\u0002]/g, '');

  // Front matter.
  let frontMatter: FrontMatterEntry[] | undefined;
  const fm = /^---\n([\s\S]*?)\n---(?:\n|$)/.exec(text);
  if (fm) {
    frontMatter = parseFrontMatter(fm[1]);
    text = text.slice(fm[0].length);
  }

  text = joinTableRuns(text);

  // Fenced code blocks become placeholders, put back at the end.
  const blocks: { lang: string; code: string }[] = [];
  text = text.replace(/```([\w+#.-]*)[ \t]*\n([\s\S]*?)```/g, (_m, lang: string, code: string) => {
    blocks.push({ lang, code });
    return `---CB${blocks.length - 1}---`;
  });
  const blockHtml = await Promise.all(
    blocks.map(async ({ lang, code }) => {
      const plain = `<pre class="md-pre"><code>${escapeHtml(code.trim())}</code></pre>`;
      if (lang.toLowerCase() === 'mermaid')
        return `<div class="mermaid-container"><pre class="mermaid">${escapeHtml(code.trim())}</pre></div>`;
      try {
        const hl = await getHighlighter();
        return `<div class="md-code-block">${hl.codeToHtml(code.replace(/\n$/, ''), { lang: lang || 'text', theme: MARKDOWN_HIGHLIGHT_THEME })}</div>`;
      } catch {
        return plain;
      }
    }),
  );

  // Stretches that no emphasis step may touch: code spans, HTML tags written in the source (their
  // image sources resolved here) and link and image targets.
  const masked: string[] = [];
  const mask = (html: string) => `${MASK}${masked.push(html) - 1}${MASK}`;
  const unmask = (t: string) => {
    let prev;
    do {
      prev = t;
      t = t.replace(maskPattern, (_m, n: string) => masked[Number(n)]);
    } while (t !== prev);
    return t;
  };

  const codes: string[] = [];
  text = text.replace(
    /`([^`\n]+)`/g,
    (_m, code: string) => `${MASK}C${codes.push(`<code class="md-code">${escapeHtml(code)}</code>`) - 1}${MASK}`,
  );
  // Autolinks (a URL or an e-mail address in angle brackets) are links, not HTML tags.
  text = text.replace(
    /<((?:https?:\/\/|mailto:)[^\s<>]*|[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*)>/gi,
    (_m, target: string) => {
      const href = /^(?:https?:|mailto:)/i.test(target) ? target : `mailto:${target}`;
      return mask(`<a class="md-link" href="${escapeAttr(href)}" target="_blank" rel="noopener">${escapeHtml(target)}</a>`);
    },
  );
  // HTML written in the source goes on to the sanitiser when it is a tag of an element the sanitiser
  // keeps. Any other "<" is text: "<irc://…>", "<a+b+c:d>" or a lone "<" read as a tag would be removed
  // together with what follows it.
  text = text.replace(/<\/?([a-zA-Z][a-zA-Z0-9-]*)(?=[\s/>])[^<>]*>|</g, (tag, name: string | undefined) => {
    if (!name || !KEPT_TAGS.has(name.toLowerCase())) return `&lt;${tag.slice(1)}`;
    return mask(
      /^<img\b/i.test(tag)
        ? tag.replace(
            /(\ssrc\s*=\s*)(["'])(.*?)\2/i,
            (_m, pre: string, q: string, src: string) => `${pre}${q}${resolveMarkdownImageSource(src, filePath)}${q}`,
          )
        : tag,
    );
  });

  text = text
    .replace(/^#### (.*)$/gm, '<h4 class="md-h4">$1</h4>')
    .replace(/^### (.*)$/gm, '<h3 class="md-h3">$1</h3>')
    .replace(/^## (.*)$/gm, '<h2 class="md-h2">$1</h2>')
    .replace(/^# (.*)$/gm, '<h1 class="md-h1">$1</h1>')
    .replace(/^> (.*)$/gm, '<blockquote class="md-blockquote">$1</blockquote>');

  // Link and image targets are kept as they are written. Neither a target nor a label runs past a
  // square bracket, so every bracket starts at most one scan to the next: a long line of "[" or "]("
  // costs linear time.
  const targets: string[] = [];
  text = text.replace(/\]\(([^)\]\n]*)\)/g, (_m, target: string) => `](${MASK}T${targets.push(target) - 1}${MASK})`);

  // Emphasis: a delimiter opens before a non-blank and closes after one.
  for (const d of ['*', '_']) {
    text = wrapDelimited(text, d.repeat(3), true, (t) => `<em><strong>${t}</strong></em>`);
    text = wrapDelimited(text, d.repeat(2), true, (t) => `<strong>${t}</strong>`);
    text = wrapDelimited(text, d, true, (t) => `<em>${t}</em>`);
  }
  text = wrapDelimited(text, '~~', false, (t) => `<del>${t}</del>`);
  text = text.replace(new RegExp(`${MASK}T(\\d+)${MASK}`, 'g'), (_m, n: string) => targets[Number(n)]);

  text = text.replace(/!\[([^[\]\n]*)\]\(([^)\]\n]*)\)/g, (_m, alt: string, src: string) =>
    mask(`<img class="md-img" src="${escapeAttr(resolveMarkdownImageSource(src.trim(), filePath))}" alt="${escapeAttr(alt)}">`),
  );
  text = text.replace(
    /\[([^[\]\n]+)\]\(([^)\]\n]*)\)/g,
    (_m, label: string, href: string) => `<a class="md-link" href="${escapeAttr(href.trim())}" target="_blank" rel="noopener">${label}</a>`,
  );
  text = unmask(text);

  text = text
    .replace(/^- \[[xX]\] (.*)$/gm, '<li class="md-task"><input type="checkbox" checked disabled> $1</li>')
    .replace(/^- \[ \] (.*)$/gm, '<li class="md-task"><input type="checkbox" disabled> $1</li>')
    .replace(/^[-*] (.*)$/gm, `${UL_MARK}<li class="md-li">$1</li>`)
    .replace(/^\d+\. (.*)$/gm, `${OL_MARK}<li class="md-li">$1</li>`);
  text = wrapRuns(text, UL_MARK, '<ul class="md-ul">', '</ul>');
  text = wrapRuns(text, OL_MARK, '<ol class="md-ol">', '</ol>');
  text = text.replace(/^-{3,}$/gm, '<hr class="md-hr">');
  text = renderTables(text);

  // Paragraphs.
  const P = '<p class="md-p">';
  text = P + text.split(/\n{2,}/).join(`</p>${P}`) + '</p>';
  const block = '(?:<(?:h[1-6]|pre|ul|ol|li|blockquote|div|table)\\b|---CB\\d+---)';
  const blockEnd = '(?:</(?:h[1-6]|pre|ul|ol|li|blockquote|div|table)>|---CB\\d+---)';
  text = text
    .replace(new RegExp(`${P}\\s*</p>`, 'g'), '')
    .replace(new RegExp(`${P}(?=\\s*${block})`, 'g'), '')
    .replace(new RegExp(`(${blockEnd})\\s*</p>`, 'g'), '$1')
    .replace(new RegExp(`${P}(?=\\s*<hr\\b)`, 'g'), '')
    .replace(/(<hr class="md-hr">)\s*<\/p>/g, '$1');
  text = text.replace(/(?<!>)\n(?!<)/g, '<br>');

  text = text.replace(new RegExp(`${MASK}C(\\d+)${MASK}`, 'g'), (_m, n: string) => codes[Number(n)]);
  text = text.replace(/---CB(\d+)---/g, (_m, n: string) => blockHtml[Number(n)] ?? '');

  if (frontMatter && frontMatter.length > 0) {
    const rows = frontMatter
      .map(
        (e) =>
          `<div class="frontmatter-row"><span class="frontmatter-key">${escapeHtml(e.key)}:</span> <span class="frontmatter-value">${escapeHtml(e.value)}</span></div>`,
      )
      .join('');
    text = `<div class="frontmatter">${rows}</div>${text}`;
  }
  return sanitizeMarkdownHtml(text);
}

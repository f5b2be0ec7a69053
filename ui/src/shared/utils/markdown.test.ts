// @vitest-environment jsdom
// DOMPurify needs a complete DOM (happy-dom lets it pass handlers through), so this file runs on jsdom.
import { describe, expect, it } from 'vitest';
import { renderMarkdown, wrapDelimited } from './markdown';
import { markdownInlineText, markdownPlainTextExcerpt } from './markdown-excerpt.logic';
import helpPage from '../../../documentation/content/korvel/browse-and-manage-files/browse-folders/locations-and-drives.md?raw';

const P = '<p class="md-p">';

describe('renderMarkdown', () => {
  it.each([
    ['', ''],
    ['Hello', `${P}Hello</p>`],
    ['one\r\ntwo\n\nthree', `${P}one<br>two</p>${P}three</p>`],
    ['# Title\n\ntext', '<h1 class="md-h1">Title</h1>' + `${P}text</p>`],
    ['#### Four', '<h4 class="md-h4">Four</h4>'],
    ['##### Five', `${P}##### Five</p>`],
    ['> quoted', '<blockquote class="md-blockquote">quoted</blockquote>'],
    [
      '***a*** **b** *c* ___d___ __e__ _f_ ~~g~~',
      `${P}<em><strong>a</strong></em> <strong>b</strong> <em>c</em> <em><strong>d</strong></em> <strong>e</strong> <em>f</em> <del>g</del></p>`,
    ],
    // The shortest pair within one line; a delimiter opens before and closes after a non-blank.
    ['*a *b c* d*', `${P}<em>a *b c</em> d*</p>`],
    ['*a\nb* **c ** d', `${P}*a<br>b* <em>*c *</em> d</p>`],
    ['~~a\nb~~ ~~ c~~', `${P}~~a<br>b<del> </del> c~~</p>`],
    [
      '[a [b](https://h/x) ![c [d](e.png)',
      `${P}[a <a class="md-link" href="https://h/x" target="_blank" rel="noopener noreferrer">b</a> ![c <a class="md-link" href="e.png" target="_blank" rel="noopener noreferrer">d</a></p>`,
    ],
    // Code spans, link targets and image sources are kept out of emphasis.
    ['Use `snake_case_name` here', `${P}Use <code class="md-code">snake_case_name</code> here</p>`],
    ['`a*b*c` and `__init__`', `${P}<code class="md-code">a*b*c</code> and <code class="md-code">__init__</code></p>`],
    ['[x](https://h/a_b_c)', `${P}<a class="md-link" href="https://h/a_b_c" target="_blank" rel="noopener noreferrer">x</a></p>`],
    ['![pic](https://h/a_b_c_d.png)', `${P}<img class="md-img" src="https://h/a_b_c_d.png" alt="pic"></p>`],
    [
      '*a* [l](https://h/*x*) _b_',
      `${P}<em>a</em> <a class="md-link" href="https://h/*x*" target="_blank" rel="noopener noreferrer">l</a> <em>b</em></p>`,
    ],
    [
      '- [x] done\n- [ ] open',
      '<li class="md-task"><input type="checkbox" checked="" disabled=""> done</li>\n<li class="md-task"><input type="checkbox" disabled=""> open</li>',
    ],
    [
      '- a\n* *b*\n\n1. one\n2. two',
      '<ul class="md-ul"><li class="md-li">a</li>\n<li class="md-li"><em>b</em></li></ul><ol class="md-ol"><li class="md-li">one</li>\n<li class="md-li">two</li></ol>',
    ],
    ['above\n\n---\n\nbelow', `${P}above</p><hr class="md-hr">${P}below</p>`],
    [
      '| A | B | C |\n|:--|:-:|--:|\n\n| 1 | 2 | 3 |\n| 4 | 5 | 6 | 7 |',
      '<div class="md-table-wrap"><table class="md-table"><thead><tr><th style="text-align: left">A</th><th style="text-align: center">B</th><th style="text-align: right">C</th></tr></thead>' +
        '<tbody><tr><td style="text-align: left">1</td><td style="text-align: center">2</td><td style="text-align: right">3</td></tr>' +
        '<tr><td style="text-align: left">4</td><td style="text-align: center">5</td><td style="text-align: right">6</td><td style="text-align: left">7</td></tr></tbody></table></div>',
    ],
    [
      '---\ntitle: "Hello"\nempty:\n: nokey\n---\nBody',
      '<div class="frontmatter"><div class="frontmatter-row"><span class="frontmatter-key">title:</span> <span class="frontmatter-value">Hello</span></div></div>' +
        `${P}Body</p>`,
    ],
    ['```mermaid\ngraph TD; A-->B\n```', '<div class="mermaid-container"><pre class="mermaid">graph TD; A--&gt;B</pre></div>'],
    ['```nosuchlang\n<b>x</b>\n```', '<pre class="md-pre"><code>&lt;b&gt;x&lt;/b&gt;</code></pre>'],
    ['text with <span class="x">html</span>', `${P}text with <span class="x">html</span></p>`],
    // Autolinks are links, not tags; their text stays visible and emphasis does not reach into them.
    [
      'See <https://x.org/a_b_c> or <mailto:me@x.org>.',
      `${P}See <a class="md-link" href="https://x.org/a_b_c" target="_blank" rel="noopener noreferrer">https://x.org/a_b_c</a> or <a class="md-link" href="mailto:me@x.org" target="_blank" rel="noopener noreferrer">mailto:me@x.org</a>.</p>`,
    ],
    [
      '<help@korvel.app>',
      `${P}<a class="md-link" href="mailto:help@korvel.app" target="_blank" rel="noopener noreferrer">help@korvel.app</a></p>`,
    ],
  ])('%j', async (source, html) => {
    expect(await renderMarkdown(source)).toBe(html);
  });

  // A "<" that starts no tag the sanitiser keeps is text, shown as written; the tags it keeps stay HTML.
  it.each([
    ['<irc://foo.bar:2233/baz>', '&lt;irc://foo.bar:2233/baz&gt;'],
    ['<a+b+c:d>', '&lt;a+b+c:d&gt;'],
    ['<localhost:5001/foo>', '&lt;localhost:5001/foo&gt;'],
    ['<https://foo.bar/baz bim>', '&lt;https://foo.bar/baz bim&gt;'],
    ['<m:abc>', '&lt;m:abc&gt;'],
    ['www.commonmark.org/he<lp', 'www.commonmark.org/he&lt;lp'],
    ['a <custom>tag</custom> and 1 < 2', 'a &lt;custom&gt;tag&lt;/custom&gt; and 1 &lt; 2'],
    ['press <kbd>K</kbd><br>now', 'press <kbd>K</kbd><br>now'],
  ])('%j', async (source, inner) => {
    expect(await renderMarkdown(source)).toBe(`${P}${inner}</p>`);
  });

  it('renders every line of a help page', async () => {
    const page: string = helpPage;
    const host = document.createElement('div');
    host.innerHTML = await renderMarkdown(page);
    const shown = (host.textContent ?? '').replace(/\s+/g, ' ');
    const body = page.replace(/^---\n[\s\S]*?\n---\n/, '');
    const lines = body.split('\n').filter((l) => l.trim() !== '');
    expect(lines.length).toBeGreaterThan(3);
    for (const line of lines)
      expect(shown).toContain(
        line
          .replace(/^- /, '')
          .replace(/`/g, '')
          .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1'),
      );
  });

  it('pairs delimiters exactly as the shortest match of the pattern within one line', () => {
    // The pattern the pairing stands for, on short random texts of delimiters, letters, blanks and breaks.
    let seed = 7;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const chars = ['*', '*', '_', '~', 'a', 'b', ' ', '\n', '\u00a0'];
    const cases: Array<[string, boolean, RegExp]> = [
      ['***', true, /\*{3}(?=\S)(.+?)(?<=\S)\*{3}/g],
      ['**', true, /\*{2}(?=\S)(.+?)(?<=\S)\*{2}/g],
      ['*', true, /\*(?=\S)(.+?)(?<=\S)\*/g],
      ['_', true, /_(?=\S)(.+?)(?<=\S)_/g],
      ['~~', false, /~~(.+?)~~/g],
    ];
    for (let n = 0; n < 3000; n++) {
      const text = Array.from({ length: 1 + rnd(14) }, () => chars[rnd(chars.length)]).join('');
      for (const [delim, flanked, pattern] of cases)
        expect(
          wrapDelimited(text, delim, flanked, (t) => `<${t}>`),
          JSON.stringify(text),
        ).toBe(text.replace(pattern, '<$1>'));
    }
  });

  it('takes linear time on long lines of lone delimiters and brackets', async () => {
    // 96 KB on one line once took 50 s. Four times the text may take four times as long (with a
    // generous margin for a busy machine), never sixteen.
    const line = (n: number) => '*a _a [a ![a ](a ~~a '.repeat(n);
    const time = async (text: string) => {
      let best = Infinity;
      for (let i = 0; i < 3; i++) {
        const t0 = performance.now();
        await renderMarkdown(text);
        best = Math.min(best, performance.now() - t0);
      }
      return best;
    };
    await renderMarkdown(line(100));
    const small = await time(line(1200));
    const large = await time(line(4800));
    expect(large).toBeLessThan(Math.max(small, 10) * 8);
  });

  it("resolves image sources against the note's folder", async () => {
    const html = await renderMarkdown('![A cat](cat.png) ![abs](/x/y.png) ![web](https://h/i.png) <img src="sub/d.png">', '/n/note.md');
    expect(html).toContain('<img class="md-img" src="korvel-file://localhost/n/cat.png" alt="A cat">');
    expect(html).toContain('src="korvel-file://localhost/x/y.png"');
    expect(html).toContain('src="https://h/i.png"');
    expect(html).toContain('<img src="korvel-file://localhost/n/sub/d.png">');
  });

  it('keeps allowed addresses and drops others, data images included', async () => {
    const html = await renderMarkdown('[m](mailto:a@b.c) [k](korvel://localhost/x) [r](docs/a.md) ![d](data:image/png;base64,AAAA)');
    expect(html).toContain('href="mailto:a@b.c"');
    expect(html).toContain('href="korvel://localhost/x"');
    expect(html).toContain('href="docs/a.md"');
    expect(html).toContain('<img class="md-img" alt="d">');
  });

  it('highlights code blocks with the theme variables', async () => {
    const html = await renderMarkdown('```js\nconst a = "s"; // c\n```');
    expect(html.startsWith('<div class="md-code-block"><pre class="shiki korvel-theme"')).toBe(true);
    expect(html).toContain('var(--md-hl-token-keyword)');
    expect(html).not.toContain('<script');
  });

  // Known script-injection forms: none may leave a script, a handler or a script address behind.
  it.each([
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '<img src="javascript:alert(1)">',
    '[click](javascript:alert(1))',
    '[click](JaVaScRiPt:alert(1))',
    '[click](&#106;avascript:alert(1))',
    '[click]( javascript:alert(1))',
    '[x](vbscript:msgbox(1))',
    '![x](javascript:alert(1))',
    '![x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)',
    '<a href="data:text/html,<script>alert(1)</script>">x</a>',
    '<svg><script>alert(1)</script></svg>',
    '<svg onload=alert(1)>',
    '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
    '<iframe src="javascript:alert(1)"></iframe>',
    '<object data="javascript:alert(1)"></object>',
    '<embed src="x.swf">',
    '<form action="javascript:alert(1)"><button>x</button></form>',
    '<input type="text" autofocus onfocus=alert(1)>',
    '<details open ontoggle=alert(1)>',
    '<div style="background:url(javascript:alert(1))" onclick="alert(1)">x</div>',
    '<a href="korvel-ipc://localhost/delete_file_cmd">x</a>',
    '<meta http-equiv="refresh" content="0;url=javascript:alert(1)">',
    '<base href="javascript:alert(1)//">',
    '<link rel="import" href="x.html">',
    '<style>@import "x.css";</style>',
    '<noscript><p title="</noscript><img src=x onerror=alert(1)>">',
    '`<img src=x onerror=alert(1)>`',
    '<scr<script>ipt>alert(1)</script>',
    '<a href="#" id="__KORVEL_IPC__">x</a>',
    '<template><script>alert(1)</script></template>',
    '<img src="x" srcset="javascript:alert(1)">',
    '<a href="java\tscript:alert(1)">x</a>',
    '<a href=" javascript:alert(1)">x</a>',
  ])('sanitises %s', async (payload) => {
    const html = await renderMarkdown(payload);
    const host = document.createElement('div');
    host.innerHTML = html;
    for (const el of host.querySelectorAll('*')) {
      expect(['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'FORM', 'META', 'BASE', 'LINK', 'STYLE', 'SVG', 'MATH', 'TEMPLATE']).not.toContain(
        el.tagName.toUpperCase(),
      );
      for (const attr of el.attributes) {
        expect(attr.name.startsWith('on')).toBe(false);
        expect(['id', 'srcset', 'action', 'data', 'content']).not.toContain(attr.name);
        if (['href', 'src'].includes(attr.name) && /^\s*[a-z][a-z0-9+.-]*:/i.test(attr.value)) {
          expect(attr.value).toMatch(/^(?:https?|mailto|korvel|korvel-file):/i);
        }
      }
      if (el.tagName === 'INPUT') expect(el.getAttribute('type')).toBe('checkbox');
    }
  });
});

describe('Markdown excerpts', () => {
  it.each([
    ['', ''],
    ['   \n ', ''],
    ['---\ntitle: x\n---  \n# Heading\n\nBody **bold** and _em_', 'Heading\n\nBody bold and em'],
    ['```js\nconst a = 1;\n```', 'const a = 1;'],
    ['> quote\n- item\n  * nested\n1. one\n2) two', 'quote\n• item\n• nested\none\ntwo'],
    ['a\n\n\n\n\nb', 'a\n\nb'],
    ['![alt](x.png) [text](u) `snake_case_name` <b>x</b>   y', 'alt text snake_case_name x y'],
  ])('%j', (md, text) => {
    expect(markdownPlainTextExcerpt(md)).toBe(text);
  });

  it('cuts long text at the limit with an ellipsis', () => {
    const long = markdownPlainTextExcerpt('a'.repeat(2000));
    expect(long).toBe(`${'a'.repeat(899)}…`);
    expect(markdownPlainTextExcerpt('ab\n\ncdef', 5)).toBe('ab…');
    expect(markdownPlainTextExcerpt('short', 5)).toBe('short');
  });

  it('inline text drops inline syntax', () => {
    expect(markdownInlineText('**a** __b__ *c* _d_ `e` <i>f</i>\t\tg')).toBe('a b c d e f g');
  });
});

// Source text split into coloured tokens per line, with the code editor's grammars and the
// github-dark colours; lines over the length limit, and languages without a grammar, stay plain.
import { Language, LanguageSupport } from '@codemirror/language';
import { highlightTree, tagHighlighter, tags as t } from '@lezer/highlight';
import type { Extension } from '@codemirror/state';
import { GITHUB_DARK as C, MAX_TOKENISED_LINE, plainLines, type CodeLine } from './text-thumbnail';

const highlighter = tagHighlighter([
  { tag: [t.keyword, t.operatorKeyword, t.modifier, t.controlKeyword, t.definitionKeyword, t.moduleKeyword], class: C.keyword },
  { tag: [t.string, t.special(t.string), t.regexp, t.processingInstruction, t.inserted], class: C.string },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment, t.meta], class: C.comment },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.labelName, t.className, t.typeName], class: C.function },
  {
    tag: [t.number, t.bool, t.atom, t.null, t.constant(t.name), t.standard(t.name), t.propertyName, t.attributeName, t.link, t.url],
    class: C.constant,
  },
  { tag: [t.variableName, t.definition(t.variableName), t.self], class: C.variable },
  { tag: [t.tagName, t.angleBracket], class: C.tag },
  { tag: t.heading, class: C.heading },
  { tag: t.invalid, class: C.invalid },
]);

function languageOf(ext: Extension): Language | null {
  if (ext instanceof LanguageSupport) return ext.language;
  if (ext instanceof Language) return ext;
  return null;
}

async function grammar(language: string): Promise<Language | null> {
  if (language === 'plaintext') return null;
  const { isKnownCodeLanguage, loadCodeLanguage } = await import('ostrelan-ui/editor');
  if (!isKnownCodeLanguage(language)) return null;
  return languageOf(await loadCodeLanguage(language));
}

export async function tokenizeCode(source: string, language: string): Promise<CodeLine[]> {
  const lang = await grammar(language);
  if (!lang) return plainLines(source);
  // One parse of the whole prefix; colours of ranges, then cut into lines.
  const colors: (string | undefined)[] = new Array(source.length);
  highlightTree(lang.parser.parse(source), highlighter, (from, to, cls) => {
    for (let i = from; i < to; i++) colors[i] = cls.split(' ')[0];
  });
  const out: CodeLine[] = [];
  let start = 0;
  for (const line of source.split('\n')) {
    const end = start + line.length;
    if (line.length > MAX_TOKENISED_LINE) out.push([{ text: line }]);
    else {
      const tokens: CodeLine = [];
      let i = start;
      while (i < end) {
        const color = colors[i];
        let j = i + 1;
        while (j < end && colors[j] === color) j++;
        tokens.push(color ? { text: source.slice(i, j), color } : { text: source.slice(i, j) });
        i = j;
      }
      out.push(tokens);
    }
    start = end + 1;
  }
  return out;
}

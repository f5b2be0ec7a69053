import { applyInlineSecondPass } from '../src/model/inline-pass';
import { parseMarkdownDocument } from '../src/model/parse';
import { serializeMarkdownDocument } from '../src/model/serialize';

export function roundTrip(text: string): string {
  return serializeMarkdownDocument(applyInlineSecondPass(parseMarkdownDocument(text)));
}

export function phases(text: string): Record<string, number> {
  const t0 = performance.now();
  const doc = parseMarkdownDocument(text);
  const t1 = performance.now();
  const withInlines = applyInlineSecondPass(doc);
  const t2 = performance.now();
  serializeMarkdownDocument(withInlines);
  const t3 = performance.now();
  return { parse: t1 - t0, inline: t2 - t1, write: t3 - t2 };
}

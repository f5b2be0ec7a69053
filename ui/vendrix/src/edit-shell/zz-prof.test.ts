import { it } from 'vitest';
import { setPartialReadVerification } from '../model/reparse';
setPartialReadVerification(false);
import { MarkdownEditor } from '../state/controller';
import * as cmd from '../model/commands';
import { buildRichInlinesForText } from '../inline-specs/parse';

const doc = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i + 1} with some ordinary words in it, like a note would have.`).join('\n\n') + '\n';
function med(v: number[]) { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }
function measure(n: number) {
  const out: Record<string, number[]> = { open: [], enter: [], merge: [], tab: [], draft: [] };
  for (let r = 0; r < Number(process.env.PR ?? 7); r++) {
    let t = performance.now();
    const ed = new MarkdownEditor(doc(n));
    out.open.push(performance.now() - t);
    const mid = Math.floor(n / 2);
    let id = ed.document.blocks[mid].id;
    t = performance.now(); ed.enterAt(id, 10); out.enter.push(performance.now() - t);
    const newId = ed.document.blocks[mid + 1].id;
    t = performance.now(); ed.mergeWithPreviousById(newId); out.merge.push(performance.now() - t);
    id = ed.document.blocks[mid].id;
    t = performance.now(); ed.applyBlockTreeTabReparent(id, false); out.tab.push(performance.now() - t);
    id = ed.document.blocks[mid + 2].id;
    const nodes = buildRichInlinesForText(`Paragraph typed more`);
    t = performance.now(); ed.commitInlineDraftAtBlock(id, nodes, 5); out.draft.push(performance.now() - t);
  }
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, med(v.slice(2))]));
}
it('prof', () => {
  measure(200);
  const a = measure(200), b = measure(Number(process.env.PN ?? 5000));
  for (const k of Object.keys(a)) console.log(k, a[k].toFixed(2), b[k].toFixed(2), (b[k] / a[k]).toFixed(1));
}, 600000);

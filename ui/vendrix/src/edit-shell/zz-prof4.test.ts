import { it } from 'vitest';
import { setPartialReadVerification, shiftBlockInPlace } from '../model/reparse';
import { MarkdownEditor } from '../state/controller';
import * as wb from '../model/writeback';
setPartialReadVerification(false);
const doc = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i + 1} with some ordinary words in it, like a note would have.`).join('\n\n') + '\n';
it('prof4', () => {
  const ed = new MarkdownEditor(doc(5000));
  const b = ed.document.blocks;
  const id = b[2500].id;
  const time = (label: string, f: () => void) => { for (let i = 0; i < 5; i++) f(); const s = performance.now(); for (let i = 0; i < 40; i++) f(); console.log(label, ((performance.now() - s) / 40).toFixed(3)); };
  let sign = 1;
  time('shift2500', () => { for (let k = 2500; k < 5000; k++) shiftBlockInPlace(b[k], sign, 0); sign = -sign; });
  time('slice', () => { b.slice(); });
  time('owner', () => { wb.resolveBlockSourceOwner(ed.document, id); });
}, 600000);

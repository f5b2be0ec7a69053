// Word, PowerPoint and spreadsheet files in the real window. Each file is made here by a real writer
// (python-docx, openpyxl, pptxgenjs, the xlsx package) and shown in the File panel, where a
// screenshot of the preview's area must not be blank. A Word document's javascript: and file: links
// lose their targets (the https one stays); a CSV edit is saved and read back from disk, and a save
// after the file changed on disk is refused with the file left as the other writer made it.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startKorvel } from './lib/driver.mjs';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const python = (script, ...args) => execFileSync('/usr/bin/python3', ['-c', script, ...args], { encoding: 'utf8' });
const nodeScript = (script, ...args) => execFileSync(process.execPath, ['--input-type=module', '-e', script, ...args], { cwd: UI, encoding: 'utf8' });

let k;
let folder;
after(async () => {
  await k?.stop();
});

function makeFixtures(dir) {
  python(
    `import sys
from docx import Document
from docx.shared import Pt
from docx.oxml.ns import qn
from docx.oxml import OxmlElement
from docx.opc.constants import RELATIONSHIP_TYPE as RT
d = Document()
d.core_properties.title = 'Quarterly'
d.core_properties.author = 'Ann'
d.add_heading('Quarterly report', 0)
for i in range(6):
    d.add_paragraph('Revenue grew in every region this quarter. ' * 6)
t = d.add_table(rows=3, cols=3)
t.style = 'Table Grid'
for r in range(3):
    for c in range(3):
        t.cell(r, c).text = f'R{r}C{c}'
p = d.add_paragraph('Links: ')
for label, url in (('bad-js', 'javascript:alert(document.title)'), ('bad-file', 'file:///etc/passwd'), ('good-web', 'https://example.org/report')):
    rid = p.part.relate_to(url, RT.HYPERLINK, is_external=True)
    h = OxmlElement('w:hyperlink'); h.set(qn('r:id'), rid)
    r = OxmlElement('w:r'); tx = OxmlElement('w:t'); tx.text = label + ' '; r.append(tx); h.append(r); p._p.append(h)
d.save(sys.argv[1])`,
    join(dir, 'report.docx'),
  );
  python(
    `import sys
from openpyxl import Workbook
wb = Workbook()
ws = wb.active; ws.title = 'Sales'
ws.append(['Region', 'Units', 'Price'])
for i in range(12): ws.append([f'R{i}', i * 3, i * 1.5])
wb.create_sheet('Costs').append(['Item', 'Cost'])
wb.save(sys.argv[1])`,
    join(dir, 'sales.xlsx'),
  );
  nodeScript(
    `import pptxgen from 'pptxgenjs';
import * as XLSX from 'xlsx';
import { writeFileSync } from 'node:fs';
const [dir] = process.argv.slice(1);
const pres = new pptxgen();
pres.layout = 'LAYOUT_WIDE';
const s1 = pres.addSlide();
s1.background = { color: '1F3A93' };
s1.addShape(pres.ShapeType.rect, { x: 1, y: 1, w: 5, h: 3, fill: { color: 'F5A623' } });
s1.addText('Roadmap 2027', { x: 1, y: 4.5, w: 8, h: 1, fontSize: 40, color: 'FFFFFF', bold: true });
pres.addSlide().addText('Second slide', { x: 1, y: 1, w: 6, h: 1, fontSize: 28, color: '000000' });
await pres.writeFile({ fileName: dir + '/roadmap.pptx' });
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['City', 'Population'], ['Oslo', 709000], ['Bergen', 291000]]), 'Cities');
writeFileSync(dir + '/cities.ods', XLSX.write(wb, { type: 'buffer', bookType: 'ods' }));
writeFileSync(dir + '/cities.xls', XLSX.write(wb, { type: 'buffer', bookType: 'biff8' }));`,
    dir,
  );
  writeFileSync(join(dir, 'people.csv'), 'name,age,city\nAda,36,London\nLin,29,"Taipei, TW"\nOla,41,Oslo\n');
  writeFileSync(join(dir, 'plants.tsv'), 'plant\theight\nfern\t40\noak\t2500\n');
}

const click = (name) =>
  k.waitFor(
    (name) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
      if (!row) return false;
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 0 }));
      return true;
    },
    { args: [name], timeout: 10000 },
  );

// The standard deviation of the screenshot's pixels inside the element (0 for a blank area).
async function pixelSpread(selector, name, min) {
  const rect = await k.exec((s) => {
    const el = document.querySelector(s);
    const r = el.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    return { x: Math.round(r.left * dpr), y: Math.round(r.top * dpr), w: Math.round(Math.min(r.width, window.innerWidth - r.left) * dpr), h: Math.round(Math.min(r.height, window.innerHeight - r.top) * dpr) };
  }, selector);
  assert.ok(rect.w > 20 && rect.h > 20, `${name}: the preview has an area on screen (${JSON.stringify(rect)})`);
  const shot = join(tmpdir(), `korvel-office-${process.pid}-${name}.png`);
  // The DOM being ready does not mean the compositor has painted it: a few frames may pass.
  let spread = 0;
  for (let i = 0; i < 20 && spread <= min; i++) {
    if (i > 0) await new Promise((r) => setTimeout(r, 250));
    writeFileSync(shot, await k.screenshot());
    // (A crop the picture does not cover yet reads as no number: that is no spread, and the next frame is looked at.)
    const measured = Number(execFileSync('convert', [shot, '-crop', `${rect.w}x${rect.h}+${rect.x}+${rect.y}`, '+repage', '-colorspace', 'Gray', '-format', '%[fx:standard_deviation]', 'info:'], { encoding: 'utf8' }));
    spread = Number.isFinite(measured) ? measured : 0;
  }
  return spread;
}

before(async () => {
  k = await startKorvel();
  folder = join(realpathSync(k.root), 'office');
  mkdirSync(folder, { recursive: true });
  makeFixtures(folder);
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), folder);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [folder], timeout: 15000 });
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().modules.revealModule('korvel.module.preview'));
});

test('a Word document renders as pages, with only web and mail link targets left', async () => {
  await click('report.docx');
  const doc = await k
    .waitFor(
      () => {
        const v = document.querySelector('[data-file-panel] [data-docx-viewer][data-ready="true"]');
        if (!v || !v.textContent.includes('R2C2')) return null;
        return {
          pages: v.querySelectorAll('.docx-page, section.docx').length,
          links: [...v.querySelectorAll('a')].filter((a) => /bad-|good-/.test(a.textContent)).map((a) => [a.textContent.trim(), a.getAttribute('href')]),
          title: document.title,
        };
      },
      { timeout: 30000 },
    )
    .catch(async (e) => {
      throw new Error(`${e.message}; the File panel shows: ${await k.exec(() => document.querySelector('[data-file-panel]')?.outerHTML.slice(0, 3000) ?? '(none)')}`);
    });
  assert.ok(doc.pages >= 1);
  assert.deepEqual(doc.links, [['bad-js', null], ['bad-file', null], ['good-web', 'https://example.org/report']]);
  // A click on a stripped link goes nowhere: the page stays where it is.
  const before = await k.url();
  await k.exec(() => [...document.querySelectorAll('[data-file-panel] [data-docx-viewer] a')].find((a) => a.textContent.includes('bad-js')).click());
  assert.equal(await k.url(), before);
  assert.ok((await pixelSpread('[data-file-panel] [data-docx-viewer]', 'docx', 0.02)) > 0.02, 'the document is drawn');
});

test('a presentation draws its first slide on the canvas', async () => {
  await click('roadmap.pptx');
  await k.waitFor(() => document.querySelector('[data-file-panel] canvas[data-pptx-canvas][data-rendered-slide="1"]') !== null, { timeout: 30000 }).catch(async (e) => {
    throw new Error(`${e.message}; the File panel shows: ${await k.exec(() => document.querySelector('[data-file-panel]')?.outerHTML.slice(0, 3000) ?? '(none)')}`);
  });
  const px = await k.exec(() => {
    const c = document.querySelector('[data-file-panel] canvas[data-pptx-canvas]');
    const g = c.getContext('2d');
    const at = (fx, fy) => [...g.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data].slice(0, 3);
    return { ratio: c.width / c.height, background: at(0.9, 0.1), box: at(0.3, 0.3) };
  });
  assert.ok(Math.abs(px.ratio - 16 / 9) < 0.02, `widescreen slide: ${px.ratio}`);
  assert.deepEqual(px.background, [0x1f, 0x3a, 0x93]);
  assert.deepEqual(px.box, [0xf5, 0xa6, 0x23]);
  assert.ok((await pixelSpread('[data-file-panel] canvas[data-pptx-canvas]', 'pptx', 0.05)) > 0.05, 'the slide is drawn');
});

test('CSV, TSV, XLSX, XLS and ODS files open in the spreadsheet grid', async () => {
  for (const [name, cell, tabs] of [
    ['people.csv', 'Taipei, TW', 0],
    ['plants.tsv', 'oak', 0],
    ['sales.xlsx', 'R11', 2],
    ['cities.xls', 'Bergen', 0],
    ['cities.ods', 'Bergen', 0],
  ]) {
    await click(name);
    const grid = await k
      .waitFor(
        ([name, cell]) => {
          const p = [...document.querySelectorAll('[data-file-panel] [data-spreadsheet-preview][data-loading="false"]')].find((e) => e.getAttribute('data-path').endsWith(`/${name}`));
          const t = p?.querySelector('[data-spreadsheet-table]');
          if (!t || ![...t.querySelectorAll('td')].some((td) => td.textContent === cell)) return null;
          return { tabs: p.querySelectorAll('[data-sheet-tabs] [role="tab"]').length };
        },
        { args: [[name, cell]], timeout: 20000 },
      )
      .catch(async (e) => {
        const shown = await k.exec(() => [...document.querySelectorAll('[data-file-panel] [data-preview-provider]')].map((h) => `${h.getAttribute('data-preview-provider')}: ${h.outerHTML.slice(0, 1500)}`).join('\n'));
        throw new Error(`${name}: ${e.message}; the File panel shows: ${shown || '(no preview)'}`);
      });
    assert.equal(grid.tabs, tabs, name);
    assert.ok((await pixelSpread('[data-file-panel] [data-spreadsheet-table]', name.replace('.', '-'), 0.02)) > 0.02, `${name} is drawn`);
  }
});

test('a CSV edit is saved with the revision check, and a save after an outside change is refused', async () => {
  const csv = join(folder, 'people.csv');
  await click('people.csv');
  await k.waitFor(() => [...document.querySelectorAll('[data-file-panel] [data-spreadsheet-table] td')].some((td) => td.textContent === 'Ada'), { timeout: 20000 });
  const edit = (from, to) =>
    k.exec(
      ([from, to]) => {
        const td = [...document.querySelectorAll('[data-file-panel] [data-spreadsheet-table] td')].find((t) => t.textContent === from);
        td.focus();
        td.textContent = to;
        td.dispatchEvent(new FocusEvent('blur'));
      },
      [from, to],
    );
  const save = (step) =>
    k
      .waitFor(
        () => {
          const b = [...document.querySelectorAll('[data-file-panel] .kor-preview-toolbar__button')].find((x) => x.querySelector('[data-icon="mdi:content-save-outline"]'));
          if (!b || b.disabled) return false;
          b.click();
          return true;
        },
        { timeout: 10000 },
      )
      .catch(async (e) => {
        const cells = await k.exec(() => [...document.querySelectorAll('[data-file-panel] [data-spreadsheet-preview]')].map((p) => `${p.getAttribute('data-path')}: ${[...p.querySelectorAll('td')].slice(0, 8).map((t) => t.textContent).join('|')}`).join('\n'));
        throw new Error(`${step}: ${e.message}; the grids: ${cells}`);
      });
  await edit('Ada', 'Grace');
  await save('first save');

  let text = '';
  for (let i = 0; i < 100 && !text.includes('Grace'); i++) {
    text = readFileSync(csv, 'utf8');
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(text, 'name,age,city\nGrace,36,London\nLin,29,"Taipei, TW"\nOla,41,Oslo\n');

  await edit('Lin', 'Mei');
  writeFileSync(csv, 'name,age,city\nSomeone,1,Elsewhere\n');
  await save('second save');
  const banner = await k.waitFor(() => document.querySelector('[data-file-panel] [data-spreadsheet-error]')?.textContent.trim(), { timeout: 10000 });
  assert.match(banner, /The file changed outside Korvel\. Revert to reload it before saving\./);
  assert.equal(readFileSync(csv, 'utf8'), 'name,age,city\nSomeone,1,Elsewhere\n');
});

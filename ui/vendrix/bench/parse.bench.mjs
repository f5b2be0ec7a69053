// Parsing and writing a 1 MB Markdown document against markdown-it rendering the same text, in one
// run. Prints the times and the ratio (target: at most 2×).
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { build } from 'vite';

const require = createRequire(import.meta.url);
const here = new URL('.', import.meta.url).pathname;
const uiRoot = join(here, '..', '..');

// The model is TypeScript: bundle it once for Node.
const out = await build({
  root: uiRoot,
  logLevel: 'silent',
  configFile: false,
  build: {
    write: false,
    lib: { entry: join(here, 'entry.ts'), formats: ['es'], fileName: 'entry' },
    rollupOptions: { external: [] },
    minify: false,
    target: 'esnext',
  },
});
const code = out[0].output[0].code;
const mod = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);

// A 1 MB document made of the READMEs of installed packages.
const nm = join(uiRoot, 'node_modules');
let text = '';
for (const name of readdirSync(nm)) {
  const p = join(nm, name, 'README.md');
  try {
    if (statSync(p).isFile()) text += readFileSync(p, 'utf8') + '\n\n';
  } catch {
    /* no readme */
  }
  if (text.length > 1 << 20) break;
}
while (text.length < 1 << 20) text += text;
text = text.slice(0, 1 << 20);

const MarkdownIt = require('markdown-it');
const md = new MarkdownIt();

function best(fn, runs = 5) {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

best(() => mod.roundTrip(text), 2);
best(() => md.render(text), 2);
const ours = best(() => mod.roundTrip(text));
const theirs = best(() => md.render(text));
console.log(`document: ${(text.length / 1024).toFixed(0)} KiB`);
console.log(`parse + inline pass + write: ${ours.toFixed(1)} ms`);
console.log(`markdown-it render:           ${theirs.toFixed(1)} ms`);
console.log('phases', mod.phases(text));
console.log(`ratio: ${(ours / theirs).toFixed(2)}x (target <= 2x)`);

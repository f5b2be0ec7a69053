// Writes src/theme/themes/<dir>/theme.json and theme.css from themes.data.mjs.
// Run: node ostrelan-ui/scripts/gen-themes.mjs  (from ui/). The output is committed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { contrast, mix } from './color.mjs';
import { themes } from './themes.data.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outRoot = join(here, '..', 'src', 'theme', 'themes');

const resolve = (v) => (Array.isArray(v) ? mix(resolve(v[1]), resolve(v[2]), v[3]) : v);
// The first candidate that reads at 4.5:1 on `bg`, else the one that reads best.
const bestOn = (bg, candidates) =>
  candidates.find((c) => contrast(c, bg) >= 4.5) ??
  candidates.reduce((best, c) => (contrast(c, bg) > contrast(best, bg) ? c : best), candidates[0]);

function tokensOf(t) {
  if (t.exact) return t.exact;
  const [deep, sunken, base, dim, raised, overlay] = t.s.map(resolve);
  const [muted, def, emphasis] = t.b.map(resolve);
  const [primary, secondary, tertiary] = t.t.map(resolve);
  const accent = resolve(t.accent);
  const dark = t.mode === 'dark';
  const hover = t.hover ?? mix(accent, dark ? '#000000' : '#000000', 0.12);
  const active = t.active ?? mix(accent, '#000000', 0.24);
  const onAccent = t.onAccent ?? bestOn(accent, ['#fcfcfc', dark ? deep : primary, '#111111']);
  const selBg = resolve(t.selBg ?? accent);
  const selText = t.selText ?? bestOn(selBg, ['#ffffff', dark ? deep : primary, '#111111']);
  const [success, warning, error, info] = t.sem.map(resolve);
  const [kw, str, num, comment, fn, variable] = t.syn.map(resolve);
  const opt = t.opt.map(resolve);
  const out = {
    '--surface-deep': deep,
    '--surface-sunken': sunken,
    '--surface-base': base,
    '--surface-dim': dim,
    '--surface-raised': raised,
    '--surface-overlay': overlay,
    '--border-muted': muted,
    '--border-default': def,
    '--border-emphasis': emphasis,
    '--text-primary': primary,
    '--text-secondary': secondary,
    '--text-tertiary': tertiary,
    '--text-on-accent': onAccent,
    '--accent-primary': accent,
    '--accent-primary-hover': hover,
    '--accent-primary-active': active,
    '--accent-secondary': resolve(t.accent2),
    '--semantic-success': success,
    '--semantic-warning': warning,
    '--semantic-error': error,
    '--semantic-info': info,
    '--selection-bg': selBg,
    '--selection-text': selText,
    '--focus-ring': accent,
    '--syntax-keyword': kw,
    '--syntax-string': str,
    '--syntax-number': num,
    '--syntax-comment': comment,
    '--syntax-function': fn,
    '--syntax-variable': variable,
  };
  ['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'purple', 'pink', 'gray'].forEach((n, i) => {
    out[`--option-${n}`] = opt[i];
  });
  if (t.light) {
    ['orange', 'yellow', 'green', 'cyan', 'blue', 'purple', 'pink'].forEach((n, i) => {
      out[`--option-${n}-light`] = resolve(t.light[i]);
    });
  }
  if (t.shadow) out['--shadow-panel'] = t.shadow;
  return out;
}

for (const t of themes) {
  const dir = join(outRoot, t.dir);
  mkdirSync(dir, { recursive: true });
  const manifest = {
    id: `kor.${t.dir}`,
    name: t.name,
    mode: t.mode,
    author: t.author,
    preview: { background: t.preview[0], foreground: t.preview[1], accent: t.preview[2] },
  };
  writeFileSync(join(dir, 'theme.json'), JSON.stringify(manifest, null, 2) + '\n');
  const tokens = tokensOf(t);
  const body = Object.entries(tokens)
    .map(([k, v]) => `  ${k}: ${v};`)
    .join('\n');
  writeFileSync(join(dir, 'theme.css'), `/* ${t.name} */\n:root {\n${body}\n}\n`);
}
console.log(`wrote ${themes.length} themes`);

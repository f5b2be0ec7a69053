// The interface's layers point one way: shared code knows no feature, and a workspace's schema is read
// through the workspace repository's one reader.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ALIASES: Record<string, string> = { $features: 'features', $plugins: 'plugins', $shared: 'shared', $app_core: 'app' };

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return sources(p);
    return /\.(ts|svelte)$/.test(e.name) && !/\.test\.ts$/.test(e.name) ? [p] : [];
  });
}

const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)['"]([^'"]+)['"]/gm;

/** Every module a file imports, as a path under src/ (packages and the framework left out). */
function importedModules(file: string, text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(SPECIFIER)) {
    const spec = m[1];
    const alias = Object.keys(ALIASES).find((a) => spec === a || spec.startsWith(`${a}/`));
    if (alias) out.push(ALIASES[alias] + spec.slice(alias.length));
    else if (spec.startsWith('.')) out.push(relative(SRC, resolve(dirname(file), spec)));
  }
  return out;
}

describe('interface layers', () => {
  it('reads import specifiers of every form', () => {
    const file = join(SRC, 'shared/ui/X.svelte');
    const text = `import A from '../../features/a/A.svelte';\nimport type { B } from "$features/b";\nconst c = import('$shared/c');\nimport 'x-package';\nimport './own.css';`;
    expect(importedModules(file, text)).toEqual(['features/a/A.svelte', 'features/b', 'shared/c', 'shared/ui/own.css']);
  });

  it('no shared module imports a feature', () => {
    const offenders = sources(join(SRC, 'shared')).flatMap((file) =>
      importedModules(file, readFileSync(file, 'utf8'))
        .filter((m) => m === 'features' || m.startsWith('features/'))
        .map((m) => `${relative(SRC, file)} → ${m}`),
    );
    expect(offenders).toEqual([]);
  });

  it('only the workspace repository asks for a workspace schema', () => {
    const readers = sources(SRC)
      .filter((file) => readFileSync(file, 'utf8').includes("'get_workspace_schema_cmd'"))
      .map((file) => relative(SRC, file));
    expect(readers).toEqual(['features/workspace/model/workspace-repository.ts']);
  });
});

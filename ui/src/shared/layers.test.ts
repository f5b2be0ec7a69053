// The interface's layers point one way. The six folders of src/ have one order, top first: routes (the
// pages, which compose the window), the built-in plugins (plugins/builtin), features, the plugin host
// (plugins/host: its registries, the plugin API's types, the loader), app (the core, shell, state, events,
// platform and the native clients), authoring, shared. The plugins folder holds two layers: features
// fill the host's registries and read its types, and the built-in plugins are made of features. A folder
// imports only the layers below it; where a lower layer needs a higher one's piece, the higher one
// registers it at start (the Core's composition, the shell's window hosts and the lower layers' slots in
// routes/window-hosts.ts, the colour library's store, the author window's controls, the centre beside
// the docks). No import goes up the order. Shared code knows no feature, and every workspace command is
// asked through the workspace model (its client and repository), a schema through the repository's one
// reader.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const WORKSPACE_COMMANDS = resolve(SRC, '../../native/src/commands/workspace');
const WORKSPACE_MODEL = 'features/workspace/model/';
const ALIASES: Record<string, string> = { $features: 'features', $plugins: 'plugins', $shared: 'shared', $app_core: 'app' };
const ORDER = ['routes', 'plugins/builtin', 'features', 'plugins/host', 'app', 'authoring', 'shared'];
const FOLDERS = ['routes', 'plugins', 'features', 'app', 'authoring', 'shared'];

/** The rank of a path under src/ in the order (its layer), or -1 outside every layer. */
function rankOf(path: string): number {
  return ORDER.findIndex((layer) => path === layer || path.startsWith(`${layer}/`));
}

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

const REGISTRATION = /\bt\.(?:sync|async|sync_on_workspace_lane)\(\s*(?:"[A-Za-z]+",\s*)?"([a-z0-9_]+)"/g;

/** The names the native workspace families register (`t.sync("name", …)`, `t.async("name", …)`). */
function workspaceCommandNames(): string[] {
  return readdirSync(WORKSPACE_COMMANDS)
    .filter((f) => f.endsWith('.cpp'))
    .flatMap((f) => [...readFileSync(join(WORKSPACE_COMMANDS, f), 'utf8').matchAll(REGISTRATION)].map((m) => m[1]));
}

/** The text of a module without its comment lines, so a name a comment cites is not a call. */
function code(text: string): string {
  return text
    .split('\n')
    .filter((line) => !/^\s*(\/\/|\/\*|\*)/.test(line))
    .join('\n');
}

describe('interface layers', () => {
  it('reads import specifiers of every form', () => {
    const file = join(SRC, 'shared/ui/X.svelte');
    const text = `import A from '../../features/a/A.svelte';\nimport type { B } from "$features/b";\nconst c = import('$shared/c');\nimport 'x-package';\nimport './own.css';`;
    expect(importedModules(file, text)).toEqual(['features/a/A.svelte', 'features/b', 'shared/c', 'shared/ui/own.css']);
  });

  it('imports only layers lower in the order', () => {
    const folders = (dir: string) =>
      readdirSync(join(SRC, dir), { withFileTypes: true })
        .filter((e) => e.isDirectory())
        .map((e) => e.name)
        .sort();
    expect(folders('.')).toEqual([...FOLDERS].sort());
    expect(folders('plugins')).toEqual(['builtin', 'host']);
    const upward = new Set(
      sources(SRC).flatMap((file) => {
        const from = relative(SRC, file);
        const rank = rankOf(from);
        return importedModules(file, readFileSync(file, 'utf8'))
          .filter((m) => {
            const target = rankOf(m);
            return target >= 0 && target < rank;
          })
          .map((m) => `${from} → ${m}`);
      }),
    );
    expect([...upward].sort()).toEqual([]);
  });

  it('no shared module imports a feature', () => {
    const offenders = sources(join(SRC, 'shared')).flatMap((file) =>
      importedModules(file, readFileSync(file, 'utf8'))
        .filter((m) => m === 'features' || m.startsWith('features/'))
        .map((m) => `${relative(SRC, file)} → ${m}`),
    );
    expect(offenders).toEqual([]);
  });

  it('names every workspace command only in the workspace model', () => {
    const commands = workspaceCommandNames();
    expect(commands.length).toBeGreaterThan(60);
    const quoted = new RegExp(`['"\`](${commands.join('|')})['"\`]`, 'g');
    const offenders = sources(SRC)
      .filter((file) => !relative(SRC, file).startsWith(WORKSPACE_MODEL))
      .flatMap((file) => [...code(readFileSync(file, 'utf8')).matchAll(quoted)].map((m) => `${relative(SRC, file)} → ${m[1]}`));
    expect(offenders).toEqual([]);
  });

  it('only the workspace client asks for a workspace schema', () => {
    const readers = sources(SRC)
      .filter((file) => readFileSync(file, 'utf8').includes("'get_workspace_schema_cmd'"))
      .map((file) => relative(SRC, file));
    expect(readers).toEqual(['features/workspace/model/workspace-client.ts']);
  });
});

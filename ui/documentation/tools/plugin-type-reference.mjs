// The type reference of the plugin developer guide, made from the plugin interface's own TypeScript:
// one page per exported type of the interface's files, and one page per section of the object a
// plugin receives in `onActivate`. Run `npm run docs:types` after changing those files; a Vitest
// (src/plugins/host/plugin-type-reference.test.ts) fails while the committed pages differ.
//
//   node documentation/tools/plugin-type-reference.mjs          check, exit 1 when out of date
//   node documentation/tools/plugin-type-reference.mjs --write  rewrite the pages
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const UI_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const OUT_ROOT = 'documentation/content/korvel-developer/reference';
const TYPES_DIR = 'types';
const SECTIONS_DIR = 'api-sections';

/** The files whose exported types make up the plugin interface, in the order their pages are listed. */
export const INTERFACE_FILES = [
  'src/plugins/host/types.ts',
  'src/plugins/host/manifest.ts',
  'src/plugins/host/permissions.ts',
  'src/plugins/host/settings.svelte.ts',
  'src/plugins/host/plugin-api.ts',
  'src/plugins/host/sections.ts',
  'src/plugins/host/database/schema.ts',
  'src/plugins/host/database/plugin-database.ts',
  'src/app/commands/types.ts',
  'src/plugins/host/community/registry.ts',
];

/** Exported from those files for the host's own use; a plugin never meets them. */
const HOST_ONLY_TYPES = new Set([
  'PluginHostServices',
  'SettingsBackend',
  'PluginSettingsService',
  'CommandRegistration',
  'ReleaseRecord',
  'DownloadedRelease',
  'PluginFileText',
]);

/** Where each section of the plugin interface object is built: the function and what it says of it. */
const API_OBJECTS = [
  { file: 'src/plugins/host/plugin-api.ts', fn: 'createPluginAPI', audience: 'every plugin' },
  { file: 'src/plugins/host/plugin-api.ts', fn: 'createExternalPluginAPI', audience: 'community plugins' },
];

const SECTION_NOTES = {
  pluginId: 'The id of the plugin this object was made for.',
  settings: "The plugin's own settings, as declared by its `settings` schema.",
  storage: 'Small JSON values kept for the plugin across restarts.',
  database: "The plugin's tables in the plugin database, as declared by its `database` schema.",
  appSettings: 'Read-only view of a few application settings.',
  invoke:
    'Calls a native command. Built-in plugins may call the commands allowed to them; community plugins only the approved commands their permissions cover, with checked arguments.',
  modal: 'Dialogs: confirm, prompt (with validation), alert and choose.',
  notify: 'Notices (toasts): info, success, warning and error, each with an optional action.',
  modules: 'Opens a module of the plugin in a centre tab.',
  events: 'The window\'s event bus: listen to events, and emit and register the plugin\'s own events (named "{pluginId}.…").',
  files: 'Files and folders, within the rights of the plugin\'s permissions ("filesystem.read", "filesystem.write").',
  explorer: 'The explorer panes of the window: the active pane, its folder and selection.',
  git: 'Facts of git working trees (needs "filesystem.read" for community plugins).',
  workspaceFolders: 'Workspace Folder data, within the rights of "workspace-folders.read" and "workspace-folders.write".',
  clipboard: 'Clipboard text; needs "clipboard.read" or "clipboard.write".',
  fetch: 'The window\'s `fetch`; needs "network.fetch".',
};

const kebab = (name) =>
  name
    .replace(/([a-z0-9])([A-Z])/g, '$1-$2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1-$2')
    .toLowerCase();

// Types from another file print as import("/abs/path").Name: keep the name only, so the pages do not
// depend on where the checkout lies.
const oneLine = (text) =>
  text
    .replace(/import\((["'])[^"']*\1\)\./g, '')
    .replace(/\s+/g, ' ')
    .trim();
const cell = (text) => oneLine(text).replace(/\|/g, '\\|');
const quoteYaml = (text) => `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;

function createProgram() {
  const roots = [...new Set([...INTERFACE_FILES, ...API_OBJECTS.map((o) => o.file)])].map((f) => join(UI_ROOT, f));
  const options = {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    allowJs: false,
    baseUrl: UI_ROOT,
    paths: {
      $framework: ['framework/index.ts'],
      '$framework/*': ['framework/*'],
      '$app_core/*': ['src/app/*'],
      '$features/*': ['src/features/*'],
      '$plugins/*': ['src/plugins/*'],
      '$shared/*': ['src/shared/*'],
    },
    types: [],
  };
  return ts.createProgram({ rootNames: roots, options });
}

function docOf(checker, node) {
  const symbol = node.name ? checker.getSymbolAtLocation(node.name) : undefined;
  return symbol ? oneLine(ts.displayPartsToString(symbol.getDocumentationComment(checker))) : '';
}

/** The comment lines right above a declaration ("//" or "/** … *\/"), as plain text. */
function leadingComment(source, node) {
  const ranges = ts.getLeadingCommentRanges(source.text, node.getFullStart()) ?? [];
  return oneLine(
    ranges
      .map((r) => source.text.slice(r.pos, r.end))
      .map((t) => t.replace(/^\/\*\*?|\*\/$/g, '').replace(/^\s*(\/\/|\*)\s?/gm, ''))
      .filter((t) => !/eslint-disable/.test(t))
      .join(' '),
  );
}

function kindWord(node) {
  if (ts.isInterfaceDeclaration(node)) return 'interface';
  if (ts.isTypeAliasDeclaration(node)) return 'type';
  if (ts.isClassDeclaration(node)) return 'class';
  return 'declaration';
}

function memberRows(checker, source, node) {
  const rows = [];
  const members =
    ts.isInterfaceDeclaration(node) || ts.isClassDeclaration(node)
      ? node.members
      : ts.isTypeAliasDeclaration(node) && ts.isTypeLiteralNode(node.type)
        ? node.type.members
        : [];
  for (const m of members) {
    if (ts.isConstructorDeclaration(m)) {
      // Parameter properties (`constructor(readonly code: …)`) are members too.
      for (const p of m.parameters) {
        const pm = ts.getModifiers(p) ?? [];
        if (!pm.some((x) => [ts.SyntaxKind.ReadonlyKeyword, ts.SyntaxKind.PublicKeyword].includes(x.kind))) continue;
        rows.push({
          name: p.name.getText(source),
          type: oneLine(p.type ? p.type.getText(source) : 'unknown'),
          optional: !!p.questionToken,
          readonly: pm.some((x) => x.kind === ts.SyntaxKind.ReadonlyKeyword),
          doc: '',
        });
      }
      continue;
    }
    if (ts.isClassStaticBlockDeclaration(m)) continue;
    const mods = ts.canHaveModifiers(m) ? (ts.getModifiers(m) ?? []) : [];
    if (mods.some((x) => x.kind === ts.SyntaxKind.PrivateKeyword || x.kind === ts.SyntaxKind.ProtectedKeyword)) continue;
    if (m.name && ts.isPrivateIdentifier(m.name)) continue;
    let name;
    if (ts.isIndexSignatureDeclaration(m)) name = `[${m.parameters.map((p) => p.getText(source)).join(', ')}]`;
    else if (ts.isCallSignatureDeclaration(m)) name = '(call)';
    else if (m.name) name = m.name.getText(source);
    else continue;
    const optional = !!m.questionToken;
    const readonly = mods.some((x) => x.kind === ts.SyntaxKind.ReadonlyKeyword);
    let type;
    if (ts.isMethodSignature(m) || ts.isMethodDeclaration(m) || ts.isCallSignatureDeclaration(m)) {
      const params = m.parameters.map((p) => p.getText(source)).join(', ');
      type = `(${params}) => ${m.type ? m.type.getText(source) : 'void'}`;
    } else if (ts.isGetAccessorDeclaration?.(m)) {
      type = m.type ? m.type.getText(source) : checker.typeToString(checker.getTypeAtLocation(m));
    } else if ('type' in m && m.type) type = m.type.getText(source);
    else type = checker.typeToString(checker.getTypeAtLocation(m), undefined, ts.TypeFormatFlags.NoTruncation);
    const symbol = m.name ? checker.getSymbolAtLocation(m.name) : undefined;
    const doc = symbol ? oneLine(ts.displayPartsToString(symbol.getDocumentationComment(checker))) : '';
    rows.push({ name, type: oneLine(type), optional, readonly, doc: doc || leadingComment(source, m) });
  }
  return rows;
}

function collectTypes(program, checker) {
  const out = [];
  for (const file of INTERFACE_FILES) {
    const source = program.getSourceFile(join(UI_ROOT, file));
    if (!source) throw new Error(`Missing source file ${file}`);
    for (const stmt of source.statements) {
      if (!(ts.isInterfaceDeclaration(stmt) || ts.isTypeAliasDeclaration(stmt) || ts.isClassDeclaration(stmt))) continue;
      if (!stmt.name || (ts.getCombinedModifierFlags(stmt) & ts.ModifierFlags.Export) === 0) continue;
      const name = stmt.name.text;
      if (HOST_ONLY_TYPES.has(name)) continue;
      // A name two interface files both export gets the folder of the later file in its page name.
      const folder = file.split('/').slice(-2, -1)[0];
      const clash = out.some((t) => t.name === name);
      let text = stmt.getText(source);
      if (ts.isClassDeclaration(stmt)) text = classOutline(source, stmt);
      out.push({
        name,
        title: clash ? `${name} (${folder})` : name,
        slug: clash ? `${kebab(name)}-${kebab(folder)}` : kebab(name),
        kind: kindWord(stmt),
        file,
        doc: docOf(checker, stmt) || leadingComment(source, stmt),
        text,
        members: memberRows(checker, source, stmt),
      });
    }
  }
  return out;
}

/** A class shown as its public surface: heritage, constructor parameters and member signatures. */
function classOutline(source, node) {
  const head = `class ${node.name.text}${node.heritageClauses ? ' ' + node.heritageClauses.map((h) => h.getText(source)).join(' ') : ''}`;
  const lines = [];
  for (const m of node.members) {
    const mods = ts.canHaveModifiers(m) ? (ts.getModifiers(m) ?? []) : [];
    if (mods.some((x) => x.kind === ts.SyntaxKind.PrivateKeyword || x.kind === ts.SyntaxKind.ProtectedKeyword)) continue;
    if (m.name && ts.isPrivateIdentifier(m.name)) continue;
    if (ts.isConstructorDeclaration(m)) lines.push(`  constructor(${m.parameters.map((p) => p.getText(source)).join(', ')});`);
    else if (ts.isMethodDeclaration(m))
      lines.push(
        `  ${mods.map((x) => x.getText(source) + ' ').join('')}${m.name.getText(source)}(${m.parameters.map((p) => p.getText(source)).join(', ')})${m.type ? ': ' + m.type.getText(source) : ''};`,
      );
    else if (ts.isPropertyDeclaration(m)) lines.push(`  ${oneLine(m.getText(source)).replace(/;$/, '')};`);
    else if (ts.isGetAccessorDeclaration(m)) lines.push(`  get ${m.name.getText(source)}()${m.type ? ': ' + m.type.getText(source) : ''};`);
  }
  return `${head} {\n${lines.join('\n')}\n}`;
}

/** The members of the object literal a function returns through `Object.freeze({...})` or `return {...}`. */
function apiObjectMembers(program, checker, { file, fn }) {
  const source = program.getSourceFile(join(UI_ROOT, file));
  let literal;
  const visitFn = (node) => {
    if (ts.isFunctionDeclaration(node) && node.name?.text === fn) {
      const find = (n) => {
        if (literal) return;
        if (ts.isReturnStatement(n) && n.expression) {
          let e = n.expression;
          while (ts.isCallExpression(e) && e.arguments.length > 0) {
            const arg = e.arguments[0];
            if (ts.isObjectLiteralExpression(arg)) {
              e = arg;
              break;
            }
            // `revocable(api, id)`: follow the variable to its initialiser.
            if (ts.isIdentifier(arg)) {
              const decl = checker.getSymbolAtLocation(arg)?.valueDeclaration;
              if (decl && ts.isVariableDeclaration(decl) && decl.initializer) {
                e = decl.initializer;
                continue;
              }
            }
            break;
          }
          if (ts.isObjectLiteralExpression(e)) literal = e;
        }
        ts.forEachChild(n, find);
      };
      find(node.body);
    }
    ts.forEachChild(node, visitFn);
  };
  visitFn(source);
  if (!literal) throw new Error(`No object literal returned by ${fn} in ${file}`);
  const members = [];
  for (const p of literal.properties) {
    if (ts.isSpreadAssignment(p)) {
      members.push({ spread: p.expression.getText(source) });
      continue;
    }
    const name = p.name.getText(source);
    const type = checker.getTypeAtLocation(p);
    members.push({ name, node: p, type });
  }
  return { source, members };
}

function sectionMembers(checker, type, at) {
  const props = checker.getPropertiesOfType(type);
  const rows = [];
  for (const prop of props) {
    if (prop.getName().startsWith('__@') || prop.getName().startsWith('#')) continue;
    const t = checker.getTypeOfSymbolAtLocation(prop, at);
    const sigs = t.getCallSignatures();
    const text = sigs.length
      ? sigs
          .map(
            (s) =>
              `(${s
                .getParameters()
                .map((p) => paramText(checker, p, at))
                .join(', ')}) => ${checker.typeToString(s.getReturnType(), at, ts.TypeFormatFlags.NoTruncation)}`,
          )
          .join(' | ')
      : checker.typeToString(t, at, ts.TypeFormatFlags.NoTruncation);
    rows.push({
      name: prop.getName(),
      type: oneLine(text),
      doc: oneLine(ts.displayPartsToString(prop.getDocumentationComment(checker))),
      readonly: false,
    });
  }
  return rows;
}

function definedPropertyNames(program, file, fnName) {
  const source = program.getSourceFile(join(UI_ROOT, file));
  const names = [];
  const visit = (node) => {
    if (ts.isFunctionDeclaration(node) && node.name?.text === fnName) {
      const find = (n) => {
        if (ts.isArrayLiteralExpression(n) && n.elements.length && n.elements.every((e) => ts.isStringLiteral(e)))
          names.push(...n.elements.map((e) => e.text));
        ts.forEachChild(n, find);
      };
      find(node);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return names;
}

function paramText(checker, p, at) {
  const decl = p.valueDeclaration;
  const optional = decl && ts.isParameter(decl) && (decl.questionToken || decl.initializer);
  const rest = decl && ts.isParameter(decl) && decl.dotDotDotToken ? '...' : '';
  return `${rest}${p.getName()}${optional ? '?' : ''}: ${checker.typeToString(checker.getTypeOfSymbolAtLocation(p, at), at, ts.TypeFormatFlags.NoTruncation)}`;
}

function collectSections(program, checker) {
  const sections = new Map();
  for (const obj of API_OBJECTS) {
    const { members } = apiObjectMembers(program, checker, obj);
    for (const m of members) {
      if (m.spread) continue;
      const prev = sections.get(m.name);
      const sigs = m.type.getCallSignatures();
      // A text or number member (pluginId) is shown as its type, not as the members of String.
      const isObjectType = (m.type.flags & ts.TypeFlags.Object) !== 0 && checker.getPropertiesOfType(m.type).length > 0;
      const entry = {
        name: m.name,
        audience: prev ? 'every plugin (community plugins get a checked form)' : obj.audience,
        isFunction: sigs.length > 0,
        signature: sigs.length
          ? sigs
              .map(
                (s) =>
                  `(${s
                    .getParameters()
                    .map((p) => paramText(checker, p, m.node))
                    .join(', ')}) => ${checker.typeToString(s.getReturnType(), m.node, ts.TypeFormatFlags.NoTruncation)}`,
              )
              .join('\n')
          : '',
        rows: sigs.length || !isObjectType ? [] : sectionMembers(checker, m.type, m.node),
        scalar: !sigs.length && !isObjectType ? checker.typeToString(m.type, m.node, ts.TypeFormatFlags.NoTruncation) : '',
      };
      // Members defined one by one (Object.defineProperty over a list of names) have no static type:
      // take the names from the string list in the section's builder.
      if (!sigs.length && !isObjectType) {
        const names = definedPropertyNames(program, obj.file, `${m.name}Section`);
        if (names.length) {
          entry.scalar = '';
          entry.rows = names.map((n) => ({ name: n, type: 'unknown', doc: '', readonly: true }));
        }
      }
      if (prev) {
        // Keep the base form's members; note that community plugins get the checked variant.
        prev.audience = entry.audience;
        continue;
      }
      sections.set(m.name, entry);
    }
  }
  return [...sections.values()];
}

function linkTypes(text, types, self, prefix) {
  const names = new Set();
  for (const t of types) if (t.name !== self && new RegExp(`\\b${t.name}\\b`).test(text)) names.add(t.name);
  return [...names].sort().map((n) => `[${n}](${prefix}${types.find((t) => t.name === n).slug}.md)`);
}

function typePage(t, order, types) {
  const lines = [];
  lines.push(
    '---',
    `title: ${quoteYaml(t.title)}`,
    `description: ${quoteYaml(`The ${t.name} ${t.kind} of the plugin interface (ui/${t.file}).`)}`,
    `order: ${order}`,
    'ai_disclosure: true',
    '---',
    '',
  );
  lines.push(
    `${t.kind === 'interface' ? 'An interface' : t.kind === 'class' ? 'A class' : 'A type alias'} declared in \`ui/${t.file}\`.`,
    '',
  );
  if (t.doc) lines.push(t.doc, '');
  lines.push('```ts', t.text.startsWith('export ') ? t.text : `export ${t.text}`, '```', '');
  if (t.members.length) {
    // A list, not a table: member types often hold "|", which a table cell would have to escape.
    lines.push('Members:', '');
    for (const m of t.members) {
      const marks = [m.optional ? 'optional' : '', m.readonly ? 'read-only' : ''].filter(Boolean).join(', ');
      lines.push(`- \`${m.name}\`${marks ? ` (${marks})` : ''}: \`${m.type}\`${m.doc ? ` — ${m.doc}` : ''}`);
    }
    lines.push('');
  }
  const related = linkTypes(t.text, types, t.name, './');
  if (related.length) lines.push(`Types it refers to: ${related.join(', ')}.`, '');
  const usedBy = types
    .filter((o) => o.name !== t.name && new RegExp(`\\b${t.name}\\b`).test(o.text))
    .map((o) => `[${o.title}](./${o.slug}.md)`);
  if (usedBy.length) lines.push(`Referred to by: ${usedBy.join(', ')}.`, '');
  return lines.join('\n');
}

function sectionPage(s, order, types) {
  const lines = [];
  const title = `api.${s.name}`;
  lines.push(
    '---',
    `title: ${title}`,
    `description: ${quoteYaml(`The ${s.name} member of the object a plugin receives in onActivate.`)}`,
    `order: ${order}`,
    'ai_disclosure: true',
    '---',
    '',
  );
  lines.push(`Available to ${s.audience}. ${SECTION_NOTES[s.name] ?? ''}`.trim(), '');
  if (s.isFunction) lines.push('```ts', `api.${s.name}: ${s.signature}`, '```', '');
  else if (s.scalar) lines.push('```ts', `api.${s.name}: ${s.scalar}`, '```', '');
  if (s.rows.length) {
    lines.push('Members:', '');
    for (const r of s.rows) lines.push(`- \`${r.name}\`${r.readonly ? ' (read-only)' : ''}: \`${r.type}\``);
    lines.push('');
  }
  const all = [s.signature, s.scalar, ...s.rows.map((r) => r.type)].join(' ');
  const related = linkTypes(all, types, '', `../${TYPES_DIR}/`);
  if (related.length) lines.push(`Types it uses: ${related.join(', ')}.`, '');
  return lines.join('\n');
}

function indexPage(kind, items) {
  if (kind === 'types') {
    return [
      '---',
      'title: Types',
      'description: One page per exported type of the plugin interface, generated from its TypeScript.',
      'ai_disclosure: true',
      '---',
      '',
      'Generated from the interface files listed below; each page shows the declaration as written, its members and the types it refers to.',
      '',
      ...INTERFACE_FILES.map((f) => {
        const inFile = items.filter((t) => t.file === f);
        return `- \`ui/${f}\`: ${inFile.map((t) => `[${t.title}](./${t.slug}.md)`).join(', ')}`;
      }),
      '',
    ].join('\n');
  }
  return [
    '---',
    'title: API sections',
    'description: The members of the object a plugin receives in onActivate, generated from the code that builds it.',
    'ai_disclosure: true',
    '---',
    '',
    'A plugin receives one object in `onActivate(api)`. Built-in plugins get every section with full rights; a community plugin gets the sections its approved permissions allow, and the object stops working once the plugin is deactivated ("Plugin API scope is inactive").',
    '',
    '| member | for |',
    '|---|---|',
    ...items.map((s) => `| [api.${s.name}](./${kebab(s.name)}.md) | ${cell(SECTION_NOTES[s.name] ?? '')} |`),
    '',
  ].join('\n');
}

/** Every generated file: path relative to ui/ → its text. */
export function generateTypeReference() {
  const program = createProgram();
  const checker = program.getTypeChecker();
  const types = collectTypes(program, checker);
  const sections = collectSections(program, checker);
  const files = new Map();
  files.set(`${OUT_ROOT}/${TYPES_DIR}/_section.json`, `${JSON.stringify({ title: 'Types', order: 3, icon: 'ostrelan-mono:code' })}\n`);
  files.set(`${OUT_ROOT}/${TYPES_DIR}/index.md`, indexPage('types', types));
  types.forEach((t, i) => files.set(`${OUT_ROOT}/${TYPES_DIR}/${t.slug}.md`, typePage(t, i + 1, types)));
  files.set(
    `${OUT_ROOT}/${SECTIONS_DIR}/_section.json`,
    `${JSON.stringify({ title: 'API sections', order: 2, icon: 'ostrelan-mono:zell' })}\n`,
  );
  files.set(`${OUT_ROOT}/${SECTIONS_DIR}/index.md`, indexPage('sections', sections));
  sections.forEach((s, i) => files.set(`${OUT_ROOT}/${SECTIONS_DIR}/${kebab(s.name)}.md`, sectionPage(s, i + 1, types)));
  return files;
}

/** Differences between the generated files and those on disk (missing, changed, left over). */
export function compareWithDisk(files = generateTypeReference()) {
  const problems = [];
  for (const [path, text] of files) {
    const abs = join(UI_ROOT, path);
    if (!existsSync(abs)) problems.push(`missing: ${path}`);
    else if (readFileSync(abs, 'utf8') !== text) problems.push(`out of date: ${path}`);
  }
  for (const dir of [TYPES_DIR, SECTIONS_DIR]) {
    const abs = join(UI_ROOT, OUT_ROOT, dir);
    if (!existsSync(abs)) continue;
    for (const name of readdirSync(abs)) {
      const path = `${OUT_ROOT}/${dir}/${name}`;
      if (!files.has(path)) problems.push(`left over: ${path}`);
    }
  }
  return problems;
}

function writeAll(files) {
  for (const dir of [TYPES_DIR, SECTIONS_DIR]) rmSync(join(UI_ROOT, OUT_ROOT, dir), { recursive: true, force: true });
  for (const [path, text] of files) {
    const abs = join(UI_ROOT, path);
    mkdirSync(dirname(abs), { recursive: true });
    writeFileSync(abs, text);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const files = generateTypeReference();
  if (process.argv.includes('--write')) {
    writeAll(files);
    console.log(`wrote ${files.size} files under ui/${OUT_ROOT}/{${TYPES_DIR},${SECTIONS_DIR}}`);
  } else {
    const problems = compareWithDisk(files);
    if (problems.length) {
      console.error(`The plugin type reference is out of date (run npm run docs:types):\n  ${problems.join('\n  ')}`);
      process.exit(1);
    }
    console.log(`the plugin type reference is up to date (${files.size} files)`);
  }
}

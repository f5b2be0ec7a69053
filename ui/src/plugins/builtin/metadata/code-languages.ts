// The language of a file from its name: display labels and the syntax highlighter's grammar ids.
export interface CodeLanguageEntry {
  highlightLang: string;
  displayLabel: string;
}

const e = (displayLabel: string, highlightLang: string): CodeLanguageEntry => ({ displayLabel, highlightLang });

const EXTENSIONS: Record<string, CodeLanguageEntry> = {};
function add(label: string, grammar: string, ...exts: string[]) {
  for (const x of exts) EXTENSIONS[x] = e(label, grammar);
}
add('JavaScript', 'javascript', 'js', 'mjs', 'cjs');
add('JSX', 'jsx', 'jsx');
add('TypeScript', 'typescript', 'ts', 'mts', 'cts');
add('TSX', 'tsx', 'tsx');
add('HTML', 'html', 'html', 'htm', 'xhtml');
add('CSS', 'css', 'css');
add('SCSS', 'scss', 'scss');
add('Sass', 'sass', 'sass');
add('Less', 'less', 'less');
add('Svelte', 'svelte', 'svelte');
add('Vue', 'vue', 'vue');
add('Astro', 'astro', 'astro');
add('JSON', 'json', 'json', 'jsonc');
add('JSON5', 'json', 'json5');
add('JSON Lines', 'json', 'jsonl');
add('NDJSON', 'json', 'ndjson');
add('YAML', 'yaml', 'yaml', 'yml');
add('TOML', 'toml', 'toml');
add('XML', 'xml', 'xml');
add('INI', 'ini', 'ini');
add('Config', 'ini', 'cfg', 'conf');
add('Env', 'dotenv', 'env');
add('CSV', 'csv', 'csv');
add('Shell', 'shellscript', 'sh', 'bash', 'zsh');
add('Fish', 'fish', 'fish');
add('PowerShell', 'powershell', 'ps1');
add('Batch', 'bat', 'bat', 'cmd');
add('Python', 'python', 'py');
add('Rust', 'rust', 'rs');
add('Go', 'go', 'go');
add('Java', 'java', 'java');
add('C', 'c', 'c', 'h');
add('C++', 'cpp', 'cpp', 'cc', 'hpp');
add('C#', 'csharp', 'cs');
add('Ruby', 'ruby', 'rb');
add('PHP', 'php', 'php');
add('Swift', 'swift', 'swift');
add('Kotlin', 'kotlin', 'kt', 'kts');
add('Scala', 'scala', 'scala');
add('Lua', 'lua', 'lua');
add('NetLogo', 'python', 'nlogo', 'nlogo3d', 'nls');
add('NetLogo', 'xml', 'nlogox', 'nlogox3d');
add('Perl', 'perl', 'pl', 'pm');
add('R', 'r', 'r');
add('SQL', 'sql', 'sql');
add('Zig', 'zig', 'zig');
add('Dart', 'dart', 'dart');
add('Haskell', 'haskell', 'hs');
add('Elm', 'elm', 'elm');
add('Elixir', 'elixir', 'ex', 'exs');
add('Erlang', 'erlang', 'erl');
add('Clojure', 'clojure', 'clj');
add('ClojureScript', 'clojure', 'cljs');
add('Dockerfile', 'dockerfile', 'dockerfile');
add('Terraform', 'hcl', 'tf');
add('Nix', 'nix', 'nix');

const FILE_NAMES: Record<string, CodeLanguageEntry> = {
  dockerfile: e('Dockerfile', 'dockerfile'),
  containerfile: e('Containerfile', 'dockerfile'),
  makefile: e('Makefile', 'makefile'),
  gnumakefile: e('Makefile', 'makefile'),
};

const baseName = (name: string) => name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);

export function codeLanguageEntry(fileName: string): CodeLanguageEntry | undefined {
  const name = baseName(fileName);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return Object.hasOwn(FILE_NAMES, name.toLowerCase()) ? FILE_NAMES[name.toLowerCase()] : undefined;
  const ext = name.slice(dot + 1).toLowerCase();
  return Object.hasOwn(EXTENSIONS, ext) ? EXTENSIONS[ext] : undefined;
}

export function getCodeLanguageDisplayLabel(fileName: string): string {
  const entry = codeLanguageEntry(fileName);
  if (entry) return entry.displayLabel;
  const name = baseName(fileName);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'Unknown';
  const ext = name.slice(dot + 1).toLowerCase();
  if (ext === '') return 'Unknown';
  return ext.length <= 4 ? ext.toUpperCase() : ext[0].toUpperCase() + ext.slice(1);
}

export function getHighlightLang(fileName: string): string {
  return codeLanguageEntry(fileName)?.highlightLang ?? 'plaintext';
}

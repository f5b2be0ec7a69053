// The highlighting language of a file name: by its extension, else (no ".") by a few whole names.
const SAME = [
  'js', 'jsx', 'ts', 'tsx', 'html', 'css', 'scss', 'sass', 'less', 'svelte', 'vue', 'astro', 'json', 'yaml', 'toml', 'xml', 'ini',
  'csv', 'fish', 'bat', 'go', 'java', 'c', 'cpp', 'php', 'swift', 'scala', 'lua', 'r', 'sql', 'zig', 'dart', 'elm', 'dockerfile', 'nix',
];
const OTHER: Record<string, string> = {
  mjs: 'javascript', cjs: 'javascript', mts: 'typescript', cts: 'typescript', htm: 'html', xhtml: 'html',
  jsonc: 'json', json5: 'json', jsonl: 'json', ndjson: 'json', yml: 'yaml', cfg: 'ini', conf: 'ini', env: 'dotenv',
  sh: 'shellscript', bash: 'shellscript', zsh: 'shellscript', ps1: 'powershell', cmd: 'bat',
  py: 'python', nlogo: 'python', nlogo3d: 'python', nls: 'python', nlogox: 'xml', nlogox3d: 'xml',
  rs: 'rust', cc: 'cpp', hpp: 'cpp', h: 'c', cs: 'csharp', rb: 'ruby', kt: 'kotlin', kts: 'kotlin', pl: 'perl', pm: 'perl',
  hs: 'haskell', ex: 'elixir', exs: 'elixir', erl: 'erlang', clj: 'clojure', cljs: 'clojure', tf: 'hcl',
};
const NAMES: Record<string, string> = { dockerfile: 'dockerfile', containerfile: 'dockerfile', makefile: 'makefile', gnumakefile: 'makefile' };

export function highlightLanguage(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return NAMES[fileName.toLowerCase()] ?? 'plaintext';
  const ext = fileName.slice(dot + 1).toLowerCase();
  if (SAME.includes(ext)) return ext;
  return OTHER[ext] ?? 'plaintext';
}

// Which entries the explorer shows: dot files unless hidden files are shown, and never what the
// user's always-hide patterns match. Patterns without a separator match the name; patterns with one
// match the entry's whole path. Wildcards also match names that begin with ".".

export const DEFAULT_HIDDEN_FILE_GLOBS: readonly string[] = ['.DS_Store'];

export type NameMatcher = (text: string) => boolean;

export interface CompiledHiddenGlobs {
  basenameMatchers: NameMatcher[];
  pathMatchers: NameMatcher[];
}

export function normalizeHiddenFileGlobs(patterns: readonly unknown[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const p of patterns) {
    const text = (p === undefined || p === null ? '' : String(p)).trim();
    if (!text || seen.has(text)) continue;
    seen.add(text);
    out.push(text);
  }
  return out;
}

function escapeRegex(c: string): string {
  return /[\\^$.*+?()[\]{}|/]/.test(c) ? `\\${c}` : c;
}

/** A glob as a regular expression: `*`, `**`, `?`, `[...]` (with `!`/`^`), `{a,b}`; throws when malformed. */
export function globToRegExp(glob: string): RegExp {
  let re = '';
  let braces = 0;
  for (let i = 0; i < glob.length; i++) {
    const c = glob[i];
    if (c === '*') {
      if (glob[i + 1] === '*') {
        i++;
        if (glob[i + 1] === '/') {
          i++;
          re += '(?:.*/)?';
        } else re += '.*';
      } else re += '[^/]*';
    } else if (c === '?') re += '[^/]';
    else if (c === '[') {
      const end = glob.indexOf(']', i + 2);
      if (end < 0) throw new Error(`Unclosed character class in ${glob}`);
      let body = glob.slice(i + 1, end);
      if (body.startsWith('!') || body.startsWith('^')) body = `^${body.slice(1)}`;
      re += `[${body.replace(/\\/g, '\\\\')}]`;
      i = end;
    } else if (c === '{') {
      braces++;
      re += '(?:';
    } else if (c === '}' && braces > 0) {
      braces--;
      re += ')';
    } else if (c === ',' && braces > 0) re += '|';
    else if (c === '\\' && i + 1 < glob.length) re += escapeRegex(glob[++i]);
    else re += escapeRegex(c);
  }
  if (braces > 0) throw new Error(`Unclosed brace in ${glob}`);
  return new RegExp(`^${re}$`);
}

export function compileHiddenGlobMatchers(patterns: readonly unknown[]): CompiledHiddenGlobs {
  const compiled: CompiledHiddenGlobs = { basenameMatchers: [], pathMatchers: [] };
  for (const pattern of normalizeHiddenFileGlobs(patterns)) {
    const hasSep = pattern.includes('/') || pattern.includes('\\');
    let regex: RegExp;
    try {
      regex = globToRegExp(hasSep ? pattern.replace(/\\/g, '/') : pattern);
    } catch {
      continue;
    }
    (hasSep ? compiled.pathMatchers : compiled.basenameMatchers).push((text) => regex.test(text));
  }
  return compiled;
}

export function matchesHiddenGlobMatchers(compiled: CompiledHiddenGlobs, name: string, path: string): boolean {
  const windows = path.includes('\\');
  let p = path.replace(/\\/g, '/');
  let n = name;
  if (windows) {
    p = p.toLowerCase();
    n = n.toLowerCase();
  }
  return compiled.basenameMatchers.some((m) => m(n)) || compiled.pathMatchers.some((m) => m(p));
}

export function isExplorerEntryGloballyVisible(name: string, path: string, showHiddenFiles: boolean, compiled: CompiledHiddenGlobs | null): boolean {
  if (name === '..') return true;
  if (!showHiddenFiles && name.startsWith('.') && name !== '.') return false;
  if (compiled && matchesHiddenGlobMatchers(compiled, name, path)) return false;
  return true;
}

export function isWorkspaceListEntryVisible(name: string, path: string, compiled: CompiledHiddenGlobs | null): boolean {
  return !(compiled && matchesHiddenGlobMatchers(compiled, name, path));
}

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

/** A glob whose expression can only match its own text (no wildcard, class, brace or escape). */
function isLiteralGlob(glob: string): boolean {
  return !/[*?[{\\]/.test(glob);
}

interface FastHiddenGlobs {
  literalNames: Set<string>;
  /**
   * With plain names only: the longest of them. A longer name cannot match one, since lower-casing
   * never makes a text shorter; with any other pattern, no bound.
   */
  longestPlainName: number;
  nameExpressions: RegExp[];
  pathExpressions: RegExp[];
}

/** The same tests as a compiled set's matchers, without a closure per pattern (asked for every entry of a listing). */
const fastMatchers = new WeakMap<CompiledHiddenGlobs, FastHiddenGlobs>();

export function compileHiddenGlobMatchers(patterns: readonly unknown[]): CompiledHiddenGlobs {
  const compiled: CompiledHiddenGlobs = { basenameMatchers: [], pathMatchers: [] };
  const fast: FastHiddenGlobs = { literalNames: new Set(), longestPlainName: Infinity, nameExpressions: [], pathExpressions: [] };
  for (const pattern of normalizeHiddenFileGlobs(patterns)) {
    const hasSep = pattern.includes('/') || pattern.includes('\\');
    let regex: RegExp;
    try {
      regex = globToRegExp(hasSep ? pattern.replace(/\\/g, '/') : pattern);
    } catch {
      continue;
    }
    (hasSep ? compiled.pathMatchers : compiled.basenameMatchers).push((text) => regex.test(text));
    if (hasSep) fast.pathExpressions.push(regex);
    else if (isLiteralGlob(pattern)) fast.literalNames.add(pattern);
    else fast.nameExpressions.push(regex);
  }
  if (fast.nameExpressions.length === 0 && fast.pathExpressions.length === 0) {
    fast.longestPlainName = 0;
    for (const name of fast.literalNames) fast.longestPlainName = Math.max(fast.longestPlainName, name.length);
  }
  fastMatchers.set(compiled, fast);
  return compiled;
}

export function matchesHiddenGlobMatchers(compiled: CompiledHiddenGlobs, name: string, path: string): boolean {
  const fast = fastMatchers.get(compiled);
  return fast ? matchesFast(fast, name, path) : matchesHiddenGlobMatchersOneByOne(compiled, name, path);
}

function matchesFast(fast: FastHiddenGlobs, name: string, path: string): boolean {
  if (name.length > fast.longestPlainName) return false;
  const windows = path.includes('\\');
  const n = windows ? name.toLowerCase() : name;
  if (fast.literalNames.size > 0 && fast.literalNames.has(n)) return true;
  for (const re of fast.nameExpressions) if (re.test(n)) return true;
  if (fast.pathExpressions.length === 0) return false;
  let p = path.replace(/\\/g, '/');
  if (windows) p = p.toLowerCase();
  for (const re of fast.pathExpressions) if (re.test(p)) return true;
  return false;
}

/** The matchers one by one: a set made by hand, and the reference the tests hold the fast road to. */
export function matchesHiddenGlobMatchersOneByOne(compiled: CompiledHiddenGlobs, name: string, path: string): boolean {
  const windows = path.includes('\\');
  let p = path.replace(/\\/g, '/');
  let n = name;
  if (windows) {
    p = p.toLowerCase();
    n = n.toLowerCase();
  }
  return compiled.basenameMatchers.some((m) => m(n)) || compiled.pathMatchers.some((m) => m(p));
}

export function isExplorerEntryGloballyVisible(
  name: string,
  path: string,
  showHiddenFiles: boolean,
  compiled: CompiledHiddenGlobs | null,
): boolean {
  if (name === '..') return true;
  if (!showHiddenFiles && name.startsWith('.') && name !== '.') return false;
  if (compiled && matchesHiddenGlobMatchers(compiled, name, path)) return false;
  return true;
}

/** `isExplorerEntryGloballyVisible` with its settings fixed, for testing every entry of a listing. */
export function explorerVisibilityTest(
  showHiddenFiles: boolean,
  compiled: CompiledHiddenGlobs | null,
): (name: string, path: string) => boolean {
  const fast = compiled ? fastMatchers.get(compiled) : undefined;
  if (!compiled || !fast) return (name, path) => isExplorerEntryGloballyVisible(name, path, showHiddenFiles, compiled);
  const none = fast.literalNames.size === 0 && fast.nameExpressions.length === 0 && fast.pathExpressions.length === 0;
  return (name, path) => {
    if (name === '..') return true;
    if (!showHiddenFiles && name.startsWith('.') && name !== '.') return false;
    return none || !matchesFast(fast, name, path);
  };
}

/**
 * The entries `explorerVisibilityTest(showHiddenFiles, compiled)` keeps, in their order, in one pass;
 * `entries` itself when it keeps them all.
 */
export function visibleEntries<T extends { name: string; path: string }>(
  entries: readonly T[],
  showHiddenFiles: boolean,
  compiled: CompiledHiddenGlobs | null,
): readonly T[] {
  const visible = explorerVisibilityTest(showHiddenFiles, compiled);
  const n = entries.length;
  let i = 0;
  while (i < n && visible(entries[i].name, entries[i].path)) i++;
  if (i === n) return entries;
  const out = entries.slice(0, i);
  for (i++; i < n; i++) if (visible(entries[i].name, entries[i].path)) out.push(entries[i]);
  return out;
}

export function isWorkspaceListEntryVisible(name: string, path: string, compiled: CompiledHiddenGlobs | null): boolean {
  return !(compiled && matchesHiddenGlobMatchers(compiled, name, path));
}

// Lexical rules for host paths. The interface never asks the native half to join, split or compare a
// path: every part that does so uses these functions, so that two parts that compare or shorten the same
// path agree. Three forms are understood: POSIX (/Users/a/b), drive (C:\a\b) and UNC (\\server\share\a).
// Nothing here touches the file system or resolves links.

export type PathSep = '/' | '\\';

interface ParsedPath {
  sep: PathSep;
  /** "/", "C:\", "\\server\share\", "\\" or "" for a relative path. */
  root: string;
  /** The text after the root. */
  rest: string;
}

const DRIVE_ROOT = /^[A-Za-z]:\\$/;

export function detectSeparator(path: string): PathSep {
  return path.includes('\\') ? '\\' : '/';
}

function pairSeparator(a: string, b: string): PathSep {
  return a.includes('\\') || b.includes('\\') ? '\\' : '/';
}

function unify(path: string, sep: PathSep): string {
  return sep === '\\' ? path.replace(/\//g, '\\') : path.replace(/\\/g, '/');
}

function isSepChar(c: string): boolean {
  return c === '/' || c === '\\';
}

function stripTrailing(path: string): string {
  let end = path.length;
  while (end > 1 && isSepChar(path[end - 1])) end--;
  return path.slice(0, end);
}

function parseRoot(path: string, sep: PathSep = detectSeparator(path)): ParsedPath {
  const text = unify(stripTrailing(path), sep);
  if (sep === '/') {
    if (text.startsWith('/')) return { sep, root: '/', rest: text.slice(1) };
    return { sep, root: '', rest: text };
  }
  if (text.startsWith('\\\\')) {
    const parts = text.slice(2).split('\\');
    const [server, share] = parts;
    if (server && share) {
      return {
        sep,
        root: `\\\\${server}\\${share}\\`,
        rest: parts
          .slice(2)
          .filter((s) => s !== '')
          .join('\\'),
      };
    }
    return { sep, root: '\\\\', rest: parts.join('\\') };
  }
  if (/^[A-Za-z]:/.test(text)) {
    const after = text.slice(2);
    return { sep, root: `${text.slice(0, 2)}\\`, rest: after.startsWith('\\') ? after.slice(1) : after };
  }
  return { sep, root: '', rest: text };
}

function segmentsOf(rest: string, sep: PathSep): string[] {
  return rest.split(sep).filter((s) => s !== '');
}

export function isAbsolutePath(path: string): boolean {
  if (typeof path !== 'string') return false;
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || /^\\\\[^\\]+\\[^\\]+/.test(path);
}

export function stripTrailingSeparator(path: string, sep: PathSep = detectSeparator(path)): string {
  if (!path) return '';
  const text = unify(path, sep);
  if (text === '/') return '/';
  if (sep === '\\') {
    if (DRIVE_ROOT.test(text)) return text;
    const unc = /^\\\\([^\\]+)\\([^\\]+)\\*$/.exec(text);
    if (unc) return `\\\\${unc[1]}\\${unc[2]}\\`;
  }
  let end = text.length;
  while (end > 1 && text[end - 1] === sep) end--;
  const stripped = text.slice(0, end);
  if (sep === '\\' && /^[A-Za-z]:$/.test(stripped) && end < text.length) return `${stripped}\\`;
  return stripped;
}

export function normalizePath(path: string): string {
  if (!path) return '';
  const { sep, root, rest } = parseRoot(path);
  const out: string[] = [];
  for (const seg of rest.split(sep)) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      out.pop();
      continue;
    }
    out.push(seg);
  }
  return root + out.join(sep);
}

export function parentDir(path: string): string {
  if (!path) return '';
  const { sep, root, rest } = parseRoot(path);
  const segs = segmentsOf(rest, sep);
  segs.pop();
  if (segs.length === 0) return root;
  return root + segs.join(sep);
}

export function isFilesystemRoot(path: string): boolean {
  if (!path) return false;
  const { sep, root, rest } = parseRoot(path);
  return root !== '' && segmentsOf(rest, sep).length === 0;
}

export function normalizeForCompare(path: string, sep: PathSep = detectSeparator(path)): string {
  const stripped = stripTrailingSeparator(path, sep);
  return sep === '\\' ? stripped.toLowerCase() : stripped;
}

export function isWithinRoot(root: string, target: string): boolean {
  if (!root || !target) return false;
  const sep = pairSeparator(root, target);
  const r = normalizeForCompare(root, sep);
  const t = normalizeForCompare(target, sep);
  if (r === t) return true;
  return t.startsWith(r.endsWith(sep) ? r : r + sep);
}

export function pathStrictlyInside(root: string, path: string): boolean {
  if (!isWithinRoot(root, path)) return false;
  const sep = pairSeparator(root, path);
  return normalizeForCompare(root, sep) !== normalizeForCompare(path, sep);
}

export function relativeWithinRoot(root: string, target: string): string {
  if (!root || !target || !isWithinRoot(root, target)) return '';
  const sep = pairSeparator(root, target);
  const r = normalizeForCompare(root, sep);
  if (r === normalizeForCompare(target, sep)) return '';
  const n = r.length + (r.endsWith(sep) ? 0 : 1);
  return stripTrailingSeparator(target, sep).slice(n);
}

/** Target first: the part of `target` below `root`, or empty (callers then show the file name). */
export function relativePath(target: string, root: string): string {
  if (!root || !isWithinRoot(root, target)) return '';
  return relativeWithinRoot(root, target);
}

export function joinWithinRoot(root: string, relative: string): string {
  if (!root) return relative;
  const sep = detectSeparator(root);
  const base = stripTrailingSeparator(root, sep);
  let rel = unify(relative ?? '', sep);
  let start = 0;
  while (start < rel.length && rel[start] === sep) start++;
  rel = rel.slice(start);
  if (!rel) return base;
  return base.endsWith(sep) ? base + rel : base + sep + rel;
}

export function resolveRelativePath(baseDir: string, relative: string): string {
  const { sep, root, rest } = parseRoot(baseDir);
  const segs = segmentsOf(rest, sep);
  for (const seg of unify(relative ?? '', sep).split(sep)) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') segs.pop();
    else segs.push(seg);
  }
  return root + segs.join(sep);
}

export function getExtension(filename: string): string {
  if (typeof filename !== 'string') return '';
  const i = filename.lastIndexOf('.');
  if (i < 0 || i === filename.length - 1) return '';
  return filename.slice(i + 1).toLowerCase();
}

export function filenameForDisplay(filename: string, showExtension: boolean, isDirectory = false): string {
  if (showExtension || isDirectory || filename === '..') return filename;
  const i = filename.lastIndexOf('.');
  return i > 0 ? filename.slice(0, i) : filename;
}

export function getBaseName(filename: string): string {
  if (typeof filename !== 'string') return '';
  const i = filename.lastIndexOf('.');
  return i < 0 ? filename : filename.slice(0, i);
}

export function getLeafName(path: string): string {
  if (typeof path !== 'string' || !path) return '';
  const { sep, root, rest } = parseRoot(path);
  const segs = segmentsOf(rest, sep);
  if (segs.length === 0) return root;
  return segs[segs.length - 1];
}

// The community registry: its index document and the rules every entry keeps, the candidate checksum
// of a release, and the downloads of a release's files (each stopped at the size the registry gives).
import { errorText } from '$framework/errors';
import { validatePluginId, validateSemver } from '../manifest';
import { sha256Text, utf8Length } from './sha256';

export interface CommunityPluginReleaseAsset {
  name: string;
  size: number;
  sha256: string;
}
export interface CommunityPluginRelease {
  tag: string;
  version: string;
  candidateSha256: string;
  assets: CommunityPluginReleaseAsset[];
}
export interface CommunityPluginEntry {
  id: string;
  name: string;
  author: string;
  description: string;
  repo: string;
  listed?: boolean;
  release?: CommunityPluginRelease;
}

export interface ReleaseRecord {
  tag_name: string;
  html_url: string;
  draft: boolean;
  prerelease: boolean;
  assets: Array<{ name: string; browser_download_url: string }>;
}

export interface PluginFileText {
  filename: string;
  content: string;
}

export const REPO_PATTERN = /^[a-zA-Z0-9][a-zA-Z0-9_.-]*\/[a-zA-Z0-9][a-zA-Z0-9_.-]*$/;
const HEX64 = /^[0-9a-f]{64}$/;
const THEME_ASSET = /^theme-([a-z0-9][a-z0-9-]*)\.(json|css)$/;
const ENTRY_KEYS = ['id', 'name', 'author', 'description', 'repo', 'listed', 'release'];
const RELEASE_KEYS = ['tag', 'version', 'candidateSha256', 'assets'];
const ASSET_KEYS = ['name', 'size', 'sha256'];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';
const unknownKeys = (o: Record<string, unknown>, allowed: string[]) => Object.keys(o).filter((k) => !allowed.includes(k));

/** Every error of the document, in order; an empty list means the index is valid. */
export function validateCommunityIndex(doc: unknown): string[] {
  if (!isObject(doc)) return ['Index must be a JSON object'];
  const errors: string[] = [];
  const plugins = doc.plugins;
  if (!Array.isArray(plugins)) errors.push('Missing or invalid "plugins" array');
  const extra = unknownKeys(doc, ['plugins', '$schema']);
  if (extra.length) errors.push(`Unknown top-level field(s): ${extra.join(', ')}`);
  if (!Array.isArray(plugins)) return errors;
  const firstSeen = new Map<string, number>();
  plugins.forEach((entry, i) => {
    const at = `plugins[${i}]`;
    if (!isObject(entry)) {
      errors.push(`${at}: must be an object`);
      return;
    }
    const id = entry.id;
    if (blank(id)) errors.push(`${at}.id: missing or invalid`);
    else if ((id as string).startsWith('korvel.')) errors.push(`${at}.id: reserved prefix "korvel." is not allowed`);
    else if (!validatePluginId(id)) errors.push(`${at}.id: invalid format (expected vendor.plugin-name, lowercase)`);
    for (const f of ['name', 'author', 'description']) if (blank(entry[f])) errors.push(`${at}.${f}: missing or invalid`);
    if (blank(entry.repo)) errors.push(`${at}.repo: missing or invalid`);
    else if (!REPO_PATTERN.test((entry.repo as string).trim()))
      errors.push(`${at}.repo: must be "owner/repo" (GitHub path, no URL or leading slash)`);
    if (entry.listed !== undefined && typeof entry.listed !== 'boolean') errors.push(`${at}.listed: must be a boolean`);
    const listed = entry.listed !== false;
    if (listed) {
      if (!isObject(entry.release)) errors.push(`${at}.release: required for a listed plugin`);
      else errors.push(...validateRelease(entry.release, `${at}.release`));
    } else if (entry.release !== undefined) errors.push(`${at}.release: omit release metadata while unlisted`);
    const extraKeys = unknownKeys(entry, ENTRY_KEYS);
    if (extraKeys.length) errors.push(`${at}: unknown field(s): ${extraKeys.join(', ')}`);
    if (typeof id === 'string' && !blank(id)) {
      const first = firstSeen.get(id);
      if (first !== undefined) errors.push(`Duplicate plugin id "${id}" at ${at} (also plugins[${first}])`);
      else firstSeen.set(id, i);
    }
  });
  return errors;
}

function validateRelease(r: Record<string, unknown>, at: string): string[] {
  const errors: string[] = [];
  const extra = unknownKeys(r, RELEASE_KEYS);
  if (extra.length) errors.push(`${at}: unknown field(s): ${extra.join(', ')}`);
  if (blank(r.tag)) errors.push(`${at}.tag: missing or invalid`);
  if (!validateSemver(r.version)) errors.push(`${at}.version: invalid SemVer`);
  else if (!blank(r.tag) && r.tag !== r.version && r.tag !== `v${r.version}`)
    errors.push(`${at}.tag: must match release version with an optional "v" prefix`);
  if (typeof r.candidateSha256 !== 'string' || !HEX64.test(r.candidateSha256))
    errors.push(`${at}.candidateSha256: expected lowercase SHA-256`);
  if (!Array.isArray(r.assets) || r.assets.length < 2) {
    errors.push(`${at}.assets: manifest.json and main.js are required`);
    return errors;
  }
  const names = new Set<string>();
  const themes = new Map<string, Set<string>>();
  r.assets.forEach((a, j) => {
    const aat = `${at}.assets[${j}]`;
    if (!isObject(a)) {
      errors.push(`${aat}: must be an object`);
      return;
    }
    const extraA = unknownKeys(a, ASSET_KEYS);
    if (extraA.length) errors.push(`${aat}: unknown field(s): ${extraA.join(', ')}`);
    if (blank(a.name)) errors.push(`${aat}.name: missing or invalid`);
    else {
      const name = a.name as string;
      const theme = THEME_ASSET.exec(name);
      if (names.has(name)) errors.push(`${aat}.name: duplicate "${name}"`);
      else if (!['manifest.json', 'main.js', 'styles.css'].includes(name) && !theme)
        errors.push(`${aat}.name: unsupported or noncanonical`);
      names.add(name);
      if (theme) themes.set(theme[1], (themes.get(theme[1]) ?? new Set()).add(theme[2]));
    }
    if (typeof a.size !== 'number' || !Number.isInteger(a.size) || a.size < 0) errors.push(`${aat}.size: expected a non-negative integer`);
    if (typeof a.sha256 !== 'string' || !HEX64.test(a.sha256)) errors.push(`${aat}.sha256: expected lowercase SHA-256`);
  });
  for (const required of ['manifest.json', 'main.js']) if (!names.has(required)) errors.push(`${at}.assets: missing ${required}`);
  for (const [slug, kinds] of themes) if (kinds.size < 2) errors.push(`${at}.assets: incomplete theme pair "${slug}"`);
  return errors;
}

/** The listed entries of a valid index text; throws "Invalid JSON" or "Invalid community plugins index: …". */
export function parseCommunityIndex(text: string): CommunityPluginEntry[] {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error('Invalid JSON');
  }
  const errors = validateCommunityIndex(doc);
  if (errors.length) throw new Error(`Invalid community plugins index: ${errors.join('; ') || 'unknown validation error'}`);
  return (doc as { plugins: CommunityPluginEntry[] }).plugins.filter((e) => e.listed !== false);
}

export const canonicalReleaseName = (name: string) => {
  const m = /^themes\/([^/]+)\/theme\.(json|css)$/.exec(name);
  return m ? `theme-${m[1]}.${m[2]}` : name;
};

/** The candidate checksum of a set of files (install or release names give the same). */
export function candidateChecksum(files: readonly PluginFileText[]): string {
  const records = files.map((f) => `${canonicalReleaseName(f.filename)}\u0000${utf8Length(f.content)}\u0000${f.content}\u0000`);
  records.sort();
  return sha256Text(records.join(''));
}

export function httpError(res: Response): Error {
  if (res.status === 404) return new Error('Resource not found');
  if (res.status === 403) return new Error('Rate limit exceeded. Please try again later.');
  return new Error(`HTTP ${res.status}: ${res.statusText}`);
}

/**
 * The body as text, read piece by piece and given up as soon as it passes `limit` bytes (a release
 * file larger than the registry says is never read whole).
 */
export async function fetchTextLimited(url: string, limit: number, init?: RequestInit): Promise<string> {
  const controller = new AbortController();
  const res = await fetch(url, { ...init, signal: controller.signal, cache: 'no-store' });
  if (!res.ok) throw httpError(res);
  const declared = Number(res.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > limit) {
    controller.abort();
    throw new Error(`${url} is larger than the registry allows (${limit} bytes)`);
  }
  if (!res.body) return res.text();
  const reader = res.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      controller.abort();
      throw new Error(`${url} is larger than the registry allows (${limit} bytes)`);
    }
    chunks.push(value);
  }
  const all = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.length;
  }
  return new TextDecoder().decode(all);
}

export interface DownloadedRelease {
  manifest: string;
  main: string;
  styles?: string;
  themes: Array<{ slug: string; json: string; css: string }>;
  releaseFiles: PluginFileText[];
}

/** Downloads a release's files; each stops at the size the registry lists for it. */
export async function downloadRelease(release: ReleaseRecord, registry: CommunityPluginRelease): Promise<DownloadedRelease> {
  const byName = new Map(release.assets.map((a) => [a.name, a]));
  if (!byName.has('manifest.json') || !byName.has('main.js'))
    throw new Error('Stable plugin releases must attach exact manifest.json and main.js assets');
  const limits = new Map(registry.assets.map((a) => [a.name, a.size]));
  const themes = new Map<string, { json?: { name: string; url: string }; css?: { name: string; url: string } }>();
  for (const a of release.assets) {
    const m = /^theme-([a-z0-9][a-z0-9-]*)\.(json|css)$/i.exec(a.name);
    if (!m) continue;
    const slug = m[1].toLowerCase();
    const t = themes.get(slug) ?? {};
    t[m[2].toLowerCase() as 'json' | 'css'] = { name: a.name, url: a.browser_download_url };
    themes.set(slug, t);
  }
  const get = async (name: string, url: string) => {
    // An asset the registry does not list is allowed no bytes: the release then fails the check.
    try {
      return await fetchTextLimited(url, limits.get(name) ?? 0);
    } catch (err) {
      throw new Error(`Failed to download file: ${errorText(err)}`);
    }
  };
  const styles = byName.get('styles.css');
  const pairs = [...themes].filter(([, t]) => t.json && t.css) as Array<
    [string, { json: { name: string; url: string }; css: { name: string; url: string } }]
  >;
  const [manifest, main, stylesText, themeTexts] = await Promise.all([
    get('manifest.json', byName.get('manifest.json')!.browser_download_url),
    get('main.js', byName.get('main.js')!.browser_download_url),
    styles ? get('styles.css', styles.browser_download_url) : Promise.resolve(undefined),
    Promise.all(
      pairs.map(async ([slug, t]) => ({ slug, json: await get(t.json.name, t.json.url), css: await get(t.css.name, t.css.url) })),
    ),
  ]);
  const releaseFiles: PluginFileText[] = [
    { filename: 'manifest.json', content: manifest },
    { filename: 'main.js', content: main },
  ];
  if (stylesText !== undefined) releaseFiles.push({ filename: 'styles.css', content: stylesText });
  for (const t of themeTexts)
    releaseFiles.push({ filename: `theme-${t.slug}.json`, content: t.json }, { filename: `theme-${t.slug}.css`, content: t.css });
  return { manifest, main, styles: stylesText, themes: themeTexts, releaseFiles };
}

/** Checks the downloaded files against the registry's record (sizes, digests, candidate checksum). */
export function verifyReleaseFiles(id: string, files: readonly PluginFileText[], registry: CommunityPluginRelease): void {
  const byName = new Map(files.map((f) => [f.filename, f]));
  for (const asset of registry.assets) {
    const f = byName.get(asset.name);
    if (!f || utf8Length(f.content) !== asset.size || sha256Text(f.content) !== asset.sha256)
      throw new Error(`Release asset "${asset.name}" does not match the registry checksum`);
  }
  if (candidateChecksum(files) !== registry.candidateSha256)
    throw new Error(`Release candidate checksum does not match the registry for "${id}"`);
}

// The manifest of a community plugin: its fields and rules, semantic versions and compatibility with
// the running build.
import { invoke } from '$framework';
import { IMPLIED_PERMISSIONS, PLUGIN_PERMISSIONS } from './permissions';

export const SUPPORTED_PLUGIN_API_VERSION = '1.0.0';

export interface PluginManifest {
  id: string;
  name: string;
  version: string;
  minAppVersion: string;
  pluginApiVersion: string;
  author: string;
  description: string;
  authorUrl?: string;
  repository?: string;
  icons?: string[];
  permissions?: string[];
}

const FIELDS = [
  'id',
  'name',
  'version',
  'minAppVersion',
  'pluginApiVersion',
  'author',
  'description',
  'authorUrl',
  'repository',
  'icons',
  'permissions',
];
const ID = /^[a-z][a-z0-9]*\.[a-z][a-z0-9-]*[a-z0-9]$/;
const ICON = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;
const NUM = '(0|[1-9]\\d*)';
const PRE = '(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)';
const SEMVER = new RegExp(`^${NUM}\\.${NUM}\\.${NUM}(?:-(${PRE}(?:\\.${PRE})*))?(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$`);

export const validatePluginId = (id: unknown): boolean => typeof id === 'string' && ID.test(id) && !id.startsWith('korvel.');
export const validateSemver = (v: unknown): boolean => typeof v === 'string' && SEMVER.test(v);

export function compareSemver(a: string, b: string): -1 | 0 | 1 {
  const ma = SEMVER.exec(a);
  const mb = SEMVER.exec(b);
  if (!ma || !mb) throw new Error('compareSemver requires valid SemVer values');
  for (let i = 1; i <= 3; i++) {
    const d = Number(ma[i]) - Number(mb[i]);
    if (d) return d < 0 ? -1 : 1;
  }
  const pa = ma[4]?.split('.');
  const pb = mb[4]?.split('.');
  if (!pa && !pb) return 0;
  if (!pa) return 1;
  if (!pb) return -1;
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const [x, y] = [pa[i], pb[i]];
    const nx = /^\d+$/.test(x);
    const ny = /^\d+$/.test(y);
    if (nx && ny) {
      const d = Number(x) - Number(y);
      if (d) return d < 0 ? -1 : 1;
    } else if (nx !== ny) return nx ? -1 : 1;
    else if (x !== y) return x < y ? -1 : 1;
  }
  return pa.length === pb.length ? 0 : pa.length < pb.length ? -1 : 1;
}

export const satisfiesMinVersion = (version: string, minimum: string) => compareSemver(version, minimum) >= 0;

function isPublicHttps(v: string): boolean {
  try {
    const u = new URL(v);
    return u.protocol === 'https:' && !u.username && !u.password;
  } catch {
    return false;
  }
}

const blank = (v: unknown) => typeof v !== 'string' || !v.trim();

export function validateManifest(value: unknown): { valid: boolean; errors: string[] } {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { valid: false, errors: ['Manifest must be an object'] };
  const m = value as Record<string, unknown>;
  const errors: string[] = [];
  const unknown = Object.keys(m).filter((k) => !FIELDS.includes(k));
  if (unknown.length) errors.push(`Unknown manifest field(s): ${unknown.join(', ')}`);
  if (blank(m.id)) errors.push('Missing or invalid "id" field');
  else if (!validatePluginId(m.id))
    errors.push('Invalid or reserved "id". Use lowercase vendor.plugin-name and do not use the "korvel." namespace');
  if (blank(m.name)) errors.push('Missing or invalid "name" field');
  if (blank(m.version)) errors.push('Missing or invalid "version" field');
  else if (!validateSemver(m.version)) errors.push('Invalid "version" format. Must be semver (e.g., "1.0.0")');
  if (blank(m.minAppVersion)) errors.push('Missing or invalid "minAppVersion" field');
  else if (!validateSemver(m.minAppVersion)) errors.push('Invalid "minAppVersion" format. Must be semver (e.g., "0.1.0")');
  if (blank(m.pluginApiVersion)) errors.push('Missing or invalid "pluginApiVersion" field');
  else if (m.pluginApiVersion !== SUPPORTED_PLUGIN_API_VERSION)
    errors.push(`Invalid "pluginApiVersion": expected exactly "${SUPPORTED_PLUGIN_API_VERSION}"`);
  if (blank(m.author)) errors.push('Missing or invalid "author" field');
  if (blank(m.description)) errors.push('Missing or invalid "description" field');
  for (const field of ['authorUrl', 'repository']) {
    if (!(field in m)) continue;
    if (blank(m[field])) errors.push(`Invalid "${field}" field - must be a non-empty HTTPS URL`);
    else if (!isPublicHttps(m[field] as string)) errors.push(`Invalid "${field}" field - must be a public HTTPS URL`);
  }
  if ('icons' in m) {
    if (!Array.isArray(m.icons)) errors.push('Invalid "icons" field - must be an array');
    else {
      const seen = new Set<unknown>();
      for (const icon of m.icons) {
        if (typeof icon !== 'string' || !icon.trim() || !ICON.test(icon)) errors.push(`Invalid icon: "${String(icon)}"`);
        else if (seen.has(icon)) errors.push(`Duplicate icon: "${icon}"`);
        seen.add(icon);
      }
    }
  }
  if ('permissions' in m) {
    if (!Array.isArray(m.permissions)) errors.push('Invalid "permissions" field - must be an array');
    else {
      const seen = new Set<unknown>();
      for (const p of m.permissions) {
        if (!PLUGIN_PERMISSIONS.includes(p as never)) errors.push(`Invalid permission: "${String(p)}"`);
        else if (seen.has(p)) errors.push(`Duplicate permission: "${p}"`);
        seen.add(p);
      }
      for (const [write, read] of IMPLIED_PERMISSIONS)
        if (seen.has(write) && seen.has(read)) errors.push(`Redundant permissions: "${write}" already implies "${read}"`);
    }
  }
  return { valid: errors.length === 0, errors };
}

export function parseManifest(text: string): { manifest: PluginManifest | null; errors: string[] } {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { manifest: null, errors: ['Invalid JSON'] };
  }
  const { valid, errors } = validateManifest(value);
  return { manifest: valid ? (value as PluginManifest) : null, errors };
}

let appVersion = '0.0.0-dev';
let supportedApiVersion = SUPPORTED_PLUGIN_API_VERSION;

export async function cachePluginRuntimeFromNative(): Promise<void> {
  const [app, api] = await Promise.all([invoke<string>('get_app_version_cmd'), invoke<string>('get_supported_plugin_api_version_cmd')]);
  appVersion = app;
  supportedApiVersion = api;
}
export const getAppVersion = () => appVersion;
export const getSupportedPluginApiVersion = () => supportedApiVersion;
export const isPluginCompatible = (m: PluginManifest) => validateSemver(appVersion) && satisfiesMinVersion(appVersion, m.minAppVersion);
export const isPluginApiCompatible = (m: PluginManifest) => m.pluginApiVersion === supportedApiVersion;
export const isPluginRuntimeCompatible = (m: PluginManifest) => isPluginCompatible(m) && isPluginApiCompatible(m);

export function manifestIdentity(m: PluginManifest) {
  return { id: m.id, version: m.version, minAppVersion: m.minAppVersion, pluginApiVersion: m.pluginApiVersion };
}

export function validateIdentityProjections(
  identity: ReturnType<typeof manifestIdentity>,
  projections: Array<Partial<ReturnType<typeof manifestIdentity>> & { source: string }>,
): { valid: boolean; errors: string[] } {
  const errors: string[] = [];
  for (const p of projections)
    for (const field of ['id', 'version', 'minAppVersion', 'pluginApiVersion'] as const)
      if (p[field] !== undefined && p[field] !== identity[field])
        errors.push(`${p.source}.${field} "${p[field]}" does not match manifest "${identity[field]}"`);
  return { valid: errors.length === 0, errors };
}

export function definePluginManifest(m: PluginManifest): Readonly<PluginManifest> {
  const { valid, errors } = validateManifest(m);
  if (!valid) throw new Error(`Invalid plugin manifest: ${errors.join('; ')}`);
  return Object.freeze({
    ...m,
    ...(m.permissions ? { permissions: Object.freeze([...m.permissions]) as string[] } : {}),
    ...(m.icons ? { icons: Object.freeze([...m.icons]) as string[] } : {}),
  });
}

export function definePlugin<T extends object>(
  manifest: PluginManifest,
  definition: T,
): Readonly<T & { id: string; name: string; version: string }> {
  const m = definePluginManifest(manifest);
  return Object.freeze({ ...definition, id: m.id, name: m.name, version: m.version });
}

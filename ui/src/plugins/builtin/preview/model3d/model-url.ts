// Where a model's textures and side files may come from. A model names its resources itself, so a
// name is outside input: only files in the model's own folder (and below it), reached through the
// app's local-file scheme, are loaded, plus data and blob addresses that carry embedded bytes.
// Remote addresses and paths that climb out of the folder are refused.

export const MODEL_EXTENSIONS = ['gltf', 'glb', 'obj', 'stl', 'fbx', 'dae', 'ply', '3ds'];

/** A refused address resolves to this, which every loader fails on without a request. */
export const REFUSED_RESOURCE_URL = 'data:,refused';

export function modelExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** Everything up to and including the last separator: "/", "%5C" or "%2F" (any letter case). */
export function modelBasePath(url: string): string {
  let cut = url.lastIndexOf('/') + 1;
  for (const sep of ['%5C', '%2F', '%5c', '%2f']) {
    const i = url.lastIndexOf(sep);
    if (i >= 0 && i + 3 > cut) cut = i + 3;
  }
  return url.slice(0, cut);
}

const SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;

/**
 * The address a loader may fetch for a reference `ref` of a model whose folder URL is `base`.
 * `localScheme` is the scheme of the app's local-file URLs ("korvel-file:").
 */
export function resolveModelResourceUrl(ref: string, base: string, localScheme = 'korvel-file:'): string {
  if (!ref) return REFUSED_RESOURCE_URL;
  if (/^(data|blob):/i.test(ref)) return ref;
  if (SCHEME.test(ref) || ref.startsWith('//')) {
    // Loaders pass references they already resolved against the base; only those inside the model's
    // folder on the local-file scheme pass.
    if (ref.toLowerCase().startsWith(localScheme) && base && ref.startsWith(base) && !climbs(ref.slice(base.length))) return ref;
    return REFUSED_RESOURCE_URL;
  }
  let rel = ref.replace(/\\/g, '/');
  while (rel.startsWith('./')) rel = rel.slice(2);
  if (rel.startsWith('/')) return REFUSED_RESOURCE_URL;
  let segments: string[];
  try {
    segments = rel.split('/').map((s) => decodeURIComponent(s));
  } catch {
    segments = rel.split('/');
  }
  if (segments.some((s) => s === '..' || s === '')) return REFUSED_RESOURCE_URL;
  return base + segments.map(encodeURIComponent).join('/');
}

function climbs(tail: string): boolean {
  let decoded = tail;
  try {
    decoded = decodeURIComponent(tail);
  } catch {
    // keep the raw text
  }
  return decoded
    .replace(/\\/g, '/')
    .split('/')
    .some((s) => s === '..');
}

/** The material file of an OBJ: the same name with ".mtl" in place of ".obj", any letter case. */
export function mtlUrlFor(objUrl: string): string {
  return objUrl.replace(/\.obj$/i, '.mtl');
}

// What activating a file does (double click, Enter, the default Open action), from the per-extension
// Open Behavior preference: a preview provider, the system default application, or one chosen
// application; with no preference, the page-tab provider that claims double clicks, else the system.
import type { PreviewProvider } from '$plugins/host/types';
import { providerSupportsPageTab } from '$plugins/host/preview/preview-surface';

export type OpenWithPreferenceValue = 'system' | `plugin:${string}` | `app:${string}`;

export type PrimaryOpenAction =
  { type: 'navigate' } | { type: 'system' } | { type: 'app'; appBundlePath: string } | { type: 'preview'; providerId: string };

export interface OpenFile {
  name: string;
  path: string;
  is_dir?: boolean;
}

export interface OpenRegistry {
  getProvider(id: string): PreviewProvider | undefined;
  getPageTabProviderForFile(file: OpenFile): PreviewProvider | undefined;
  getProvidersForExtension(extension: string): PreviewProvider[];
}

export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The stored table read for use: keys lower-cased without one leading dot; "default" and unknown values dropped; legacy "preview" mapped to the extension's first provider. */
export function parseOpenWithOverrides(
  raw: Record<string, unknown> | undefined,
  registry: Pick<OpenRegistry, 'getProvidersForExtension'>,
): Record<string, OpenWithPreferenceValue> {
  const out: Record<string, OpenWithPreferenceValue> = {};
  for (const [k, v] of Object.entries(raw ?? {})) {
    const key = k.replace(/^\./, '').toLowerCase();
    if (typeof v !== 'string' || v === 'default') continue;
    if (v === 'system') out[key] = 'system';
    else if (v === 'preview') {
      const first = registry.getProvidersForExtension(key)[0];
      if (first) out[key] = `plugin:${first.id}`;
    } else if ((v.startsWith('plugin:') && v.length > 7) || (v.startsWith('app:') && v.length > 4)) out[key] = v as OpenWithPreferenceValue;
  }
  return out;
}

export function computeEffectiveOpenWithPreference(
  file: OpenFile,
  registry: Pick<OpenRegistry, 'getPageTabProviderForFile'>,
): OpenWithPreferenceValue {
  const p = registry.getPageTabProviderForFile(file);
  return p && providerSupportsPageTab(p) && p.overridesDoubleClick ? `plugin:${p.id}` : 'system';
}

export function resolvePrimaryOpenAction(file: OpenFile, overrides: Record<string, string>, registry: OpenRegistry): PrimaryOpenAction {
  if (file.is_dir) return { type: 'navigate' };
  const choice = overrides[fileExtension(file.name)];
  if (choice === 'system') return { type: 'system' };
  if (choice?.startsWith('app:')) return { type: 'app', appBundlePath: choice.slice(4) };
  if (choice?.startsWith('plugin:')) {
    const provider = registry.getProvider(choice.slice(7));
    if (provider) return providerSupportsPageTab(provider) ? { type: 'preview', providerId: provider.id } : { type: 'system' };
  }
  const effective = computeEffectiveOpenWithPreference(file, registry);
  return effective === 'system' ? { type: 'system' } : { type: 'preview', providerId: effective.slice(7) };
}

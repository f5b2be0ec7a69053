import { describe, expect, it } from 'vitest';
import type { PreviewProvider } from '$plugins/host/types';
import { computeEffectiveOpenWithPreference, parseOpenWithOverrides, resolvePrimaryOpenAction } from './primary-open';

const md = {
  id: 'korvel.markdown',
  name: 'Markdown',
  extensions: ['md'],
  surface: {},
  destinations: { pageTab: true },
  overridesDoubleClick: true,
} as unknown as PreviewProvider;
const registry = {
  getProvider: (id: string) => (id === md.id ? md : undefined),
  getPageTabProviderForFile: (f: { name: string }) => (f.name.endsWith('.md') ? md : undefined),
  getProvidersForExtension: (e: string) => (e === 'md' ? [md] : []),
};

describe('the primary open action', () => {
  it('reads the stored table', () => {
    expect(
      parseOpenWithOverrides(
        {
          '.MD': 'preview',
          txt: 'default',
          png: 'system',
          pdf: 'app:/usr/share/applications/x.desktop',
          a: 'app:',
          b: 'odd',
          zip: 'preview',
        },
        registry,
      ),
    ).toEqual({
      md: 'plugin:korvel.markdown',
      png: 'system',
      pdf: 'app:/usr/share/applications/x.desktop',
    });
  });

  it.each([
    [{ name: 'dir', path: '/d', is_dir: true }, {}, { type: 'navigate' }],
    [{ name: 'a.md', path: '/a.md' }, {}, { type: 'preview', providerId: 'korvel.markdown' }],
    [{ name: 'a.md', path: '/a.md' }, { md: 'system' }, { type: 'system' }],
    [{ name: 'a.TXT', path: '/a.TXT' }, { txt: 'app:/apps/ed.desktop' }, { type: 'app', appBundlePath: '/apps/ed.desktop' }],
    // An uninstalled provider counts as no preference.
    [{ name: 'a.md', path: '/a.md' }, { md: 'plugin:gone.provider' }, { type: 'preview', providerId: 'korvel.markdown' }],
    [{ name: 'a.bin', path: '/a.bin' }, {}, { type: 'system' }],
  ])('%o with %o', (file, overrides, action) => expect(resolvePrimaryOpenAction(file, overrides, registry)).toEqual(action));

  it('has an effective default per file', () => {
    expect(computeEffectiveOpenWithPreference({ name: 'file.md', path: 'file.md' }, registry)).toBe('plugin:korvel.markdown');
    expect(computeEffectiveOpenWithPreference({ name: 'file.zip', path: 'file.zip' }, registry)).toBe('system');
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { fetchTransport, setTransport } from '$framework/core';
import UninstallModal from './UninstallModal.svelte';
import DmgPreview from './DmgPreview.svelte';
import { macosAppPreviewProvider, dmgPreviewProvider } from './index';
import { appTitle, architectureLabel, dmgTitle, formatFileSize, versionLine, type RelatedFile } from './app-format';

const settle = () => new Promise((r) => setTimeout(r, 0));
afterEach(() => {
  setTransport(fetchTransport);
  document.body.innerHTML = '';
});

describe('application and disk image texts', () => {
  it('formats sizes, architectures, titles and versions', () => {
    const sizes: [number, string][] = [
      [0, '0 B'],
      [1023, '1023 B'],
      [1024, '1 KB'],
      [1536, '1.5 KB'],
      [1048576, '1 MB'],
    ];
    for (const [n, t] of sizes) expect(formatFileSize(n)).toBe(t);
    const arch = (a: string[], u = false, n = false) => architectureLabel({ architectures: a, isUniversal: u, isAppleSiliconNative: n });
    expect(arch(['x86_64', 'arm64'], true, true)).toBe('Universal');
    expect(arch(['arm64'], false, true)).toBe('Apple Silicon');
    expect(arch(['x86_64'])).toBe('Intel');
    expect(arch(['i386', 'ppc'])).toBe('i386, ppc');
    expect(arch([])).toBe('Unknown');
    expect(appTitle('Viewer.APP')).toBe('Viewer.APP');
    expect(appTitle('Web.apps.app')).toBe('Web.apps');
    expect(dmgTitle(null, 'Backup.DMG')).toBe('Backup.DMG');
    expect(dmgTitle({ appName: '', appPath: null, dmgSize: 0, appMetadata: null }, 'Tool.dmg')).toBe('Tool');
    expect(versionLine({ version: '2.1', build: '2.1' })).toBe('2.1');
    expect(versionLine({ version: '2.1', build: '210' })).toBe('2.1 (210)');
  });

  it('matches bundles and images by name in any letter case', () => {
    const f = (name: string, is_dir = false) => ({ name, path: `/d/${name}`, is_dir }) as never;
    expect(macosAppPreviewProvider.canHandle?.(f('Viewer.APP', true), {} as never)).toBe(true);
    expect(macosAppPreviewProvider.canHandle?.(f('Viewer.apps', true), {} as never)).toBe(false);
    expect(dmgPreviewProvider.canHandle?.(f('Backup.DMG'), {} as never)).toBe(true);
    expect(dmgPreviewProvider.canHandle?.(f('folder.dmg', true), {} as never)).toBe(true);
  });
});

describe('uninstall dialog', () => {
  const files: RelatedFile[] = [
    { path: '/d/Viewer.app', name: 'Viewer.app (Application)', size: 2048, nameOnly: false },
    { path: '/h/Library/Caches/com.example.viewer', name: 'com.example.viewer', size: 1024, nameOnly: false },
    { path: '/h/Library/Application Support/Viewer', name: 'Viewer', size: 512, nameOnly: true },
  ];

  it('leaves name-only matches unselected, totals the selection and sends the token with the chosen paths', async () => {
    const calls: [string, unknown][] = [];
    let fail = true;
    setTransport({
      async invoke(cmd, body) {
        calls.push([cmd, body]);
        if (fail) throw new Error('Failed to delete /d/Viewer.app: no Trash');
        return null;
      },
    });
    const closed: (boolean | undefined)[] = [];
    const view = render(UninstallModal, {
      file: { name: 'Viewer.app', path: '/d/Viewer.app', size: 0 } as never,
      relatedFiles: files,
      listingToken: 'tok',
      onClose: (u?: boolean) => closed.push(u),
    });
    const boxes = view.container.querySelectorAll<HTMLInputElement>('input[type=checkbox]');
    expect([...boxes].map((b) => b.checked)).toEqual([true, true, false]);
    expect(view.getByTestId('uninstall-total').textContent).toBe('3 KB');
    await fireEvent.click(boxes[2]);
    await fireEvent.click(boxes[0]);
    await fireEvent.click(boxes[0]);
    expect(view.getByTestId('uninstall-total').textContent).toBe('3.5 KB');
    await fireEvent.click(view.getByTestId('uninstall-confirm'));
    await settle();
    expect(calls).toEqual([
      [
        'uninstall_macos_app_cmd',
        { listingToken: 'tok', paths: ['/h/Library/Caches/com.example.viewer', '/h/Library/Application Support/Viewer', '/d/Viewer.app'] },
      ],
    ]);
    expect(closed).toEqual([]);
    expect(view.getByTestId('uninstall-error').textContent).toContain('no Trash');
    fail = false;
    await fireEvent.click(view.getByTestId('uninstall-confirm'));
    await settle();
    expect(closed).toEqual([true]);
    for (const b of boxes) if (b.checked) await fireEvent.click(b);
    expect(view.getByTestId('uninstall-total').textContent).toBe('0 B');
    expect((view.getByTestId('uninstall-confirm') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('disk image preview', () => {
  it('shows the refusal of an install and keeps the button for another try', async () => {
    setTransport({
      async invoke(cmd) {
        if (cmd === 'get_dmg_app_info_cmd') return { appName: 'Tool', appPath: '/tmp/x/Tool.app', dmgSize: 1536, appMetadata: null };
        if (cmd === 'install_dmg_app_cmd') throw new Error('Installing into /Applications is not available on Linux');
        throw new Error('DMG_THUMBNAIL_MISS');
      },
    });
    const view = render(DmgPreview, { file: { name: 'Tool.dmg', path: '/d/Tool.dmg', size: 9 } as never });
    await settle();
    expect(view.getByTestId('dmg-title').textContent).toBe('Tool');
    expect(view.getByTestId('dmg-size').textContent).toBe('1.5 KB');
    await fireEvent.click(view.getByTestId('dmg-install'));
    await settle();
    expect(view.getByTestId('dmg-install-error').textContent).toContain('not available on Linux');
    expect((view.getByTestId('dmg-install') as HTMLButtonElement).disabled).toBe(false);
  });

  it('reads as an image without an application when the information fails', async () => {
    setTransport({
      async invoke() {
        throw new Error('Failed to mount DMG: not a disk image: no koly trailer');
      },
    });
    const view = render(DmgPreview, { file: { name: 'Backup.DMG', path: '/d/Backup.DMG', size: 0 } as never });
    await settle();
    expect(view.getByTestId('dmg-title').textContent).toBe('Backup.DMG');
    expect(view.getByTestId('dmg-no-app').textContent).toBe('No application found in this DMG');
    expect(view.getByTestId('dmg-size').textContent).toBe('0 B');
  });
});

describe('plugin records', () => {
  it('preloads only icons that exist', async () => {
    const { macosAppPlugin, dmgHandlerPlugin } = await import('./index');
    for (const p of [macosAppPlugin, dmgHandlerPlugin]) for (const icon of p.icons ?? []) expect(typeof icon).toBe('string');
  });
});

// The registry index rules, the candidate checksum, downloads stopped at the registry's size, and
// the checks the loader makes of a plugin's module and style sheet.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { candidateChecksum, fetchTextLimited, parseCommunityIndex, validateCommunityIndex, verifyReleaseFiles } from './registry';
import { sha256Text } from './sha256';
import { isUnsafePluginCss, validatePluginModule } from './loader.svelte';
import type { PluginManifest } from '../manifest';

const hex = (c: string) => c.repeat(64);
const release = (over: Record<string, unknown> = {}) => ({
  tag: 'v1.2.0',
  version: '1.2.0',
  candidateSha256: hex('a'),
  assets: [
    { name: 'manifest.json', size: 2, sha256: hex('b') },
    { name: 'main.js', size: 1, sha256: hex('c') },
  ],
  ...over,
});
const entry = (over: Record<string, unknown> = {}) => ({
  id: 'acme.notes',
  name: 'Notes',
  author: 'Acme',
  description: 'Notes.',
  repo: 'acme/notes',
  release: release(),
  ...over,
});

describe('community index', () => {
  it('accepts a valid index and hides unlisted entries', () => {
    const text = JSON.stringify({ $schema: 'x', plugins: [entry(), entry({ id: 'acme.old', listed: false, release: undefined })] });
    expect(parseCommunityIndex(text).map((e) => e.id)).toEqual(['acme.notes']);
  });

  it('rejects the whole index and lists every error', () => {
    const cases: Array<[unknown, string[]]> = [
      [[], ['Index must be a JSON object']],
      [{ plugins: {}, extra: 1 }, ['Missing or invalid "plugins" array', 'Unknown top-level field(s): extra']],
      [{ plugins: [1] }, ['plugins[0]: must be an object']],
      [
        { plugins: [entry({ id: 'korvel.x', repo: 'https://github.com/a/b' }), entry({ id: 'Bad', name: ' ' })] },
        [
          'plugins[0].id: reserved prefix "korvel." is not allowed',
          'plugins[0].repo: must be "owner/repo" (GitHub path, no URL or leading slash)',
          'plugins[1].id: invalid format (expected vendor.plugin-name, lowercase)',
          'plugins[1].name: missing or invalid',
        ],
      ],
      [{ plugins: [entry({ listed: false })] }, ['plugins[0].release: omit release metadata while unlisted']],
      [{ plugins: [entry({ release: undefined })] }, ['plugins[0].release: required for a listed plugin']],
      [
        { plugins: [entry({ release: release({ tag: '1.3.0' }) })] },
        ['plugins[0].release.tag: must match release version with an optional "v" prefix'],
      ],
      [
        {
          plugins: [
            entry({
              release: release({
                assets: [
                  { name: 'main.js', size: -1, sha256: 'ABC' },
                  { name: 'Theme-Dusk.JSON', size: 1, sha256: hex('d') },
                  { name: 'theme-dawn.css', size: 1, sha256: hex('d'), url: 'x' },
                ],
              }),
            }),
          ],
        },
        [
          'plugins[0].release.assets[0].size: expected a non-negative integer',
          'plugins[0].release.assets[0].sha256: expected lowercase SHA-256',
          'plugins[0].release.assets[1].name: unsupported or noncanonical',
          'plugins[0].release.assets[2]: unknown field(s): url',
          'plugins[0].release.assets: missing manifest.json',
          'plugins[0].release.assets: incomplete theme pair "dawn"',
        ],
      ],
      [{ plugins: [entry(), entry()] }, ['Duplicate plugin id "acme.notes" at plugins[1] (also plugins[0])']],
    ];
    for (const [doc, errors] of cases) expect(validateCommunityIndex(doc)).toEqual(errors);
    expect(() => parseCommunityIndex('{')).toThrow('Invalid JSON');
    expect(() => parseCommunityIndex(JSON.stringify({ plugins: [entry(), entry()] }))).toThrow(
      'Invalid community plugins index: Duplicate plugin id "acme.notes" at plugins[1] (also plugins[0])',
    );
  });
});

describe('release files', () => {
  it('has the candidate checksum of the known example, the same for install and release names', () => {
    expect(sha256Text('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(
      candidateChecksum([
        { filename: 'manifest.json', content: '{}' },
        { filename: 'main.js', content: 'x' },
      ]),
    ).toBe('25c7e7c3251ae2a4bfb54538c7ca159b4ce9bb7c949b3cdf84c8148be36b9a01');
    expect(candidateChecksum([{ filename: 'themes/dusk/theme.css', content: 'é' }])).toBe(
      candidateChecksum([{ filename: 'theme-dusk.css', content: 'é' }]),
    );
  });

  it('refuses files that differ from the registry record', () => {
    const files = [
      { filename: 'manifest.json', content: '{}' },
      { filename: 'main.js', content: 'x' },
    ];
    const record = {
      tag: 'v1.0.0',
      version: '1.0.0',
      candidateSha256: candidateChecksum(files),
      assets: files.map((f) => ({ name: f.filename, size: f.content.length, sha256: sha256Text(f.content) })),
    };
    expect(() => verifyReleaseFiles('acme.notes', files, record)).not.toThrow();
    expect(() => verifyReleaseFiles('acme.notes', [files[0], { filename: 'main.js', content: 'y' }], record)).toThrow(
      'Release asset "main.js" does not match the registry checksum',
    );
    expect(() => verifyReleaseFiles('acme.notes', files, { ...record, candidateSha256: hex('0') })).toThrow(
      'Release candidate checksum does not match the registry for "acme.notes"',
    );
  });

  afterEach(() => vi.unstubAllGlobals());

  it('stops a download that passes the registry size', async () => {
    let pulled = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(c) {
        pulled++;
        c.enqueue(new Uint8Array(1000));
        if (pulled > 50) c.close();
      },
    });
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(body)),
    );
    await expect(fetchTextLimited('http://h/main.js', 2500)).rejects.toThrow(
      'http://h/main.js is larger than the registry allows (2500 bytes)',
    );
    expect(pulled).toBeLessThan(6);
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('hello')),
    );
    await expect(fetchTextLimited('http://h/a', 5)).resolves.toBe('hello');
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('gone', { status: 404 })),
    );
    await expect(fetchTextLimited('http://h/a', 5)).rejects.toThrow('Resource not found');
  });
});

describe('plugin module and styles', () => {
  const manifest = { id: 'acme.notes', version: '1.0.0', name: 'Notes' } as PluginManifest;
  const cmd = { id: 'acme.notes.say', name: 'Say', type: 'command' };

  it('takes a definition or a factory and checks its shape and identity', () => {
    const factory = vi.fn(() => ({ id: 'acme.notes', version: '1.0.0', providers: [cmd] }));
    expect(validatePluginModule({ default: factory }, manifest).plugin.providers).toHaveLength(1);
    expect(factory).toHaveBeenCalledTimes(1);
    const cases: Array<[Record<string, unknown>, string]> = [
      [{}, 'Plugin module must have a default export'],
      [{ default: { providers: {} } }, 'Plugin module exported an invalid definition'],
      [{ default: { id: 'acme.notes', version: '1.0.0', providers: [{ id: 1 }] } }, 'providers[0] has an invalid public provider shape'],
      [{ default: { id: 'acme.notes', version: '1.0.0', providers: [cmd, cmd] } }, 'Duplicate provider id "acme.notes.say"'],
      [
        { default: { id: 'acme.notes', version: '2.0.0', providers: [] } },
        'Plugin identity mismatch: exportedDefinition.version "2.0.0" does not match manifest "1.0.0"',
      ],
      [
        { default: { id: 'acme.notes', version: '1.0.0', providers: [{ id: 'v', name: 'V', type: 'view', component: {} }] } },
        'must export named "mount" and "unmount"',
      ],
    ];
    for (const [mod, error] of cases) expect(() => validatePluginModule(mod, manifest)).toThrow(error);
  });

  it('rejects style sheets that take over the host', () => {
    expect(isUnsafePluginCss('.acme { color: red; }')).toBe(false);
    expect(isUnsafePluginCss('.acme { --surface-base: red; }')).toBe(true);
    expect(isUnsafePluginCss('.a {}\nbody { margin: 0 }')).toBe(true);
    expect(isUnsafePluginCss('.body-text, .a { x: y }')).toBe(false);
    expect(isUnsafePluginCss('.a, html .b { x: y }')).toBe(true);
  });
});

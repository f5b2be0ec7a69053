import { describe, expect, it } from 'vitest';
import { compareSemver, validateManifest, validatePluginId, validateSemver } from './manifest';
import { permissionSetsDiffer as permissionSetsDifferCheck } from './permissions';

describe('manifest', () => {
  it.each([
    ['acme.-review', false],
    ['acme.review-', false],
    ['acme.review_tools', false],
    ['Acme.tools', false],
    ['acme', false],
    ['korvel.tools', false],
    ['studio7.contact-sheet', true],
  ])('id %s valid: %s', (id, ok) => expect(validatePluginId(id)).toBe(ok));

  it.each([
    ['v1.4.0', false],
    ['1.4', false],
    ['^1.4.0', false],
    ['2.0.0-beta.3+build.17', true],
    ['01.0.0', false],
  ])('version %s valid: %s', (v, ok) => expect(validateSemver(v)).toBe(ok));

  it('orders versions by SemVer precedence', () => {
    const order = [
      '1.0.0-alpha',
      '1.0.0-alpha.1',
      '1.0.0-alpha.beta',
      '1.0.0-beta',
      '1.0.0-beta.2',
      '1.0.0-beta.11',
      '1.0.0-rc.1',
      '1.0.0',
    ];
    for (let i = 0; i < order.length - 1; i++) expect(compareSemver(order[i], order[i + 1])).toBe(-1);
    expect(compareSemver('2.0.0-beta.3+build.17', '2.0.0')).toBe(-1);
    expect(compareSemver('1.0.0+a', '1.0.0+b')).toBe(0);
    expect(() => compareSemver('1.0', '1.0.0')).toThrow('compareSemver requires valid SemVer values');
  });

  const base = {
    id: 'acme.tool',
    name: 'Tool',
    version: '1.0.0',
    minAppVersion: '0.1.0',
    pluginApiVersion: '1.0.0',
    author: 'A',
    description: 'D',
  };
  it.each([
    [{}, []],
    [
      { permissions: ['filesystem.read', 'filesystem.write'] },
      ['Redundant permissions: "filesystem.write" already implies "filesystem.read"'],
    ],
    [
      { permissions: ['shell.run', 'clipboard.read', 'clipboard.read'] },
      ['Invalid permission: "shell.run"', 'Duplicate permission: "clipboard.read"'],
    ],
    [{ pluginApiVersion: '1.0.1' }, ['Invalid "pluginApiVersion": expected exactly "1.0.0"']],
    [{ authorUrl: 'http://example.org' }, ['Invalid "authorUrl" field - must be a public HTTPS URL']],
    [{ repository: 'https://u:p@example.org/r' }, ['Invalid "repository" field - must be a public HTTPS URL']],
    [{ icons: ['mdi:star', 'mdi:star', 'Bad'] }, ['Duplicate icon: "mdi:star"', 'Invalid icon: "Bad"']],
    [
      { extra: 1, id: 'korvel.x' },
      [
        'Unknown manifest field(s): extra',
        'Invalid or reserved "id". Use lowercase vendor.plugin-name and do not use the "korvel." namespace',
      ],
    ],
  ])('manifest %j', (change, errors) => {
    expect(validateManifest({ ...base, ...change }).errors).toEqual(errors);
  });

  it('review is needed without an approved set and when the sets differ', () => {
    expect(permissionSetsDifferCheck(undefined, [])).toBe(false);
    expect(permissionSetsDifferCheck(['a', 'b'], ['b', 'a'])).toBe(false);
    expect(permissionSetsDifferCheck(['a'], ['b'])).toBe(true);
  });
});

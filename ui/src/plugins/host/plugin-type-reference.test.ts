// The developer guide's type reference is made from the plugin interface's own types; this test fails
// while the committed pages differ from what the generator makes now (run `npm run docs:types`).
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { compareWithDisk, generateTypeReference } from '../../../documentation/tools/plugin-type-reference.mjs';

describe('plugin type reference', () => {
  it('matches the plugin interface and names no folder of this checkout', { timeout: 180_000 }, () => {
    const files: Map<string, string> = generateTypeReference();
    const uiRoot = resolve(__dirname, '../../..');
    expect(files.has('documentation/content/korvel-developer/reference/types/korvel-plugin.md')).toBe(true);
    expect(files.has('documentation/content/korvel-developer/reference/api-sections/files.md')).toBe(true);
    for (const [path, text] of files) expect(text.includes(uiRoot) || text.includes('import("'), path).toBe(false);
    expect(compareWithDisk(files)).toEqual([]);
  });
});

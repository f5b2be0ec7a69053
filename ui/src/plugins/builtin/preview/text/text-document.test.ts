import { describe, expect, it } from 'vitest';
import { TEXT_EDIT_LIMIT, formatTextSize, normalizeLineEndings, textLanguageOf } from './text-document';

describe('text documents in the code editor', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [TEXT_EDIT_LIMIT, '1.0 MB'],
    [5 * 1024 * 1024 + 1, '5.0 MB'],
  ])('%i bytes read %s', (bytes, text) => expect(formatTextSize(bytes)).toBe(text));

  it.each([
    ['notes.txt', 'plaintext'],
    ['/a/b/app.MJS', 'javascript'],
    ['main.rs', 'rs'],
    ['.bashrc', 'plaintext'],
    ['Makefile', 'plaintext'],
  ])('%s is highlighted as %s', (name, language) => expect(textLanguageOf(name)).toBe(language));

  it('keeps line feeds only', () => {
    expect(normalizeLineEndings('a\r\nb\rc\n')).toBe('a\nb\nc\n');
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { getEventManager } from '$app_core/events/event-manager';
import { TextDocumentController } from './text/text-document.svelte';
import { HtmlDocumentRegistry, buildHtmlPreviewDocument } from './html/html-document.svelte';
import { decodeNfoBytes } from './nfo/nfo-decode';
import { highlightLanguage } from './highlight-language';
import { formatEditorSize, tooLargeLine } from './document-io';
import { FILE_CONFLICT_MESSAGE, FILE_MISSING_MESSAGE } from './text-document.svelte';

let disk: Map<string, string>;
let native: FakeNative;
const rev = (t: string) => `rev:${t}`;

beforeEach(() => {
  disk = new Map([['/d/a.txt', 'one\r\ntwo']]);
  native = new FakeNative().install();
  getEventManager().init();
  native.on('read_plugin_text_file_cmd', ({ path }) => {
    const v = disk.get(path as string);
    if (v === undefined) throw `Failed to read file '${path}': No such file or directory`;
    return { content: v, revision: rev(v) };
  });
  native.on('write_plugin_text_file_cmd', ({ path, content, expectedRevision, overwrite }) => {
    const v = disk.get(path as string);
    if (!overwrite) {
      if (v !== undefined && (expectedRevision === null || expectedRevision !== rev(v)))
        return { status: 'conflict', actual_revision: rev(v) };
      if (v === undefined && expectedRevision !== null) return { status: 'conflict', actual_revision: null };
    }
    disk.set(path as string, content as string);
    return { status: 'saved', revision: rev(content as string) };
  });
});
afterEach(() => native.uninstall());

describe('explicit-save documents', () => {
  it('save with the revision they read: an outside edit is refused and kept until Overwrite or Reload', async () => {
    const doc = new TextDocumentController({ name: 'a.txt', path: '/d/a.txt', size: 8 });
    await flush();
    expect(doc.content).toBe('one\ntwo');
    doc.setContent('mine');
    disk.set('/d/a.txt', 'theirs');
    expect(await doc.save()).toBe(false);
    expect(disk.get('/d/a.txt')).toBe('theirs');
    expect(doc.error).toBe(FILE_CONFLICT_MESSAGE);
    expect(doc.refusal).toBe('conflict');
    expect(doc.isDirty).toBe(true);

    expect(await doc.overwrite()).toBe(true);
    expect(disk.get('/d/a.txt')).toBe('mine');
    // the next save checks against what was written
    doc.setContent('mine 2');
    expect(await doc.save()).toBe(true);
    expect(native.callsOf('write_plugin_text_file_cmd').at(-1)?.args).toEqual({
      path: '/d/a.txt',
      content: 'mine 2',
      expectedRevision: rev('mine'),
      overwrite: false,
    });

    disk.set('/d/a.txt', 'theirs again');
    doc.setContent('lost');
    expect(await doc.save()).toBe(false);
    await doc.reloadFromDisk();
    expect(doc.content).toBe('theirs again');
    expect(doc.isDirty).toBe(false);
    expect(doc.error).toBeNull();
  });

  it('a deleted file is recreated only where nothing is', async () => {
    const doc = new TextDocumentController({ name: 'a.txt', path: '/d/a.txt', size: 8 });
    await flush();
    doc.setContent('kept');
    disk.delete('/d/a.txt');
    expect(await doc.save()).toBe(false);
    expect(doc.refusal).toBe('missing');
    expect(doc.error).toBe(FILE_MISSING_MESSAGE);
    disk.set('/d/a.txt', 'came back');
    expect(await doc.recreate()).toBe(false);
    expect(disk.get('/d/a.txt')).toBe('came back');
    expect(doc.refusal).toBe('conflict');
    disk.delete('/d/a.txt');
    expect(await doc.recreate()).toBe(true);
    expect(disk.get('/d/a.txt')).toBe('kept');
  });

  it('a file above 1 MiB is never read', async () => {
    const doc = new TextDocumentController({ name: 'big.txt', path: '/d/big.txt', size: 2 * 1024 * 1024 });
    await flush();
    expect(native.callsOf('read_plugin_text_file_cmd')).toHaveLength(0);
    expect(doc.isTooLarge).toBe(true);
    expect(tooLargeLine(2 * 1024 * 1024)).toBe('2.0 MB exceeds the 1.0 MB limit');
    expect([formatEditorSize(1023), formatEditorSize(1536)]).toEqual(['1023 B', '1.5 KB']);
  });

  it('HTML documents are kept per path and the preview document gets its head fragment', async () => {
    disk.set('/d/p.html', '<p>x</p>');
    const reg = new HtmlDocumentRegistry();
    const a = reg.get({ name: 'p.html', path: '/d/p.html', size: 8 });
    await flush();
    a.setContent('<p>edited</p>');
    expect(reg.get({ name: 'p.html', path: '/d/p.html', size: 8 })).toBe(a);
    await flush();
    expect(a.content).toBe('<p>edited</p>');
    expect(native.callsOf('read_plugin_text_file_cmd')).toHaveLength(1);

    const base = 'korvel-file://localhost/p/d/';
    expect(buildHtmlPreviewDocument('<p>x</p>', base)).toMatch(
      /^<!DOCTYPE html><html><head><base href="korvel-file:\/\/localhost\/p\/d\/"><style data-korvel-preview-scrollbars>.*<\/style><\/head><body><p>x<\/p><\/body><\/html>$/,
    );
    const withHead = buildHtmlPreviewDocument('<HTML><HEAD lang="en"><title>t</title></HEAD></HTML>', 'a"&b');
    expect(withHead.startsWith('<HTML><HEAD lang="en"><base href="a&quot;&amp;b"><style')).toBe(true);
    expect(buildHtmlPreviewDocument('<html><body>y</body></html>', base)).toMatch(
      /^<html><head><base [^>]*><style[^>]*>.*<\/style><\/head><body>y/,
    );
    // no policy in the markup: the scheme sends it as a header
    expect(withHead).not.toMatch(/Content-Security-Policy/i);
  });
});

describe('NFO decoding and highlighting languages', () => {
  it.each([
    [[0x48, 0x69], 'Hi', 'utf-8'],
    [[0xc9, 0xcd, 0xbb], '╔═╗', 'cp437'],
    [[0x41, 0x0d, 0x0a, 0x0d, 0x00, 0x42, 0xff], 'A\n\nB\u00a0', 'cp437'],
    [[0x80, 0x01, 0x1f, 0x7f, 0x09], 'Ç☺▼⌂\t', 'cp437'],
  ])('%j decodes to %j as %s', (bytes, text, encoding) => {
    expect(decodeNfoBytes(new Uint8Array(bytes))).toEqual({ text, encoding });
  });

  it.each([
    ['a.mjs', 'javascript'],
    ['x.TSX', 'tsx'],
    ['Dockerfile', 'dockerfile'],
    ['GNUmakefile', 'makefile'],
    ['.gitignore', 'plaintext'],
    ['a.h', 'c'],
    ['a.tf', 'hcl'],
    ['notes', 'plaintext'],
  ])('%s is highlighted as %s', (name, lang) => expect(highlightLanguage(name)).toBe(lang));
});

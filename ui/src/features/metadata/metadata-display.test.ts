// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { fetchTransport, setTransport } from '$framework';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import { baseMetadataProvider, codeMetadataProvider, imageMetadataProvider } from '$plugins/builtin/metadata';
import { getCodeLanguageDisplayLabel, getHighlightLang } from '$plugins/builtin/metadata/code-languages';
import {
  fileMetadataDisplayAsFieldId,
  lookupFileMetadataDisplayAsDefault,
  normalizeFileMetadataDisplayAsDefaults,
  remapMetadataDateColumnId,
} from '$app_core/config/metadata-display-as.logic';
import {
  formatFileSize,
  formatFileSizeHtml,
  formatMetadataFieldPlainText,
  formatMetadataSemiboldHtml,
  getMetadataDisplayFields,
  hasSuppressedMetadataFields,
  hydrateFileEntryForMetadata,
  metadataHtmlToPlainText,
  metadataSectionShouldShow,
  parseMetadataDateToMs,
  parseRawMetadataJson,
  rawMetadataEntries,
  resolveMetadataLogicValue,
  sanitizeMetadataHtml,
  toMetadataHtmlCell,
} from './metadata-display.logic';
import { loadMetadataSanitizer } from '$plugins/host/metadata-sanitizer';

beforeAll(async () => {
  await loadMetadataSanitizer();
  const r = getMetadataRegistry();
  for (const p of [baseMetadataProvider, imageMetadataProvider, codeMetadataProvider]) if (!r.getProvider(p.id)) r.register(p);
});
afterEach(() => setTransport(fetchTransport));

const image = (raw: Record<string, string>) =>
  imageMetadataProvider.extract({ name: 'a.jpg', path: '/a.jpg' }, raw, {}) as Record<string, unknown>;
const code = (name: string, raw: Record<string, string> = {}) =>
  codeMetadataProvider.extract({ name, path: `/${name}` }, raw, {}) as Record<string, unknown>;

describe('image provider', () => {
  it('maps the raw keys', () => {
    const local = new Date(2023, 4, 1, 12, 34, 56).getTime();
    expect(
      image({
        Width: '4000',
        Height: '3000',
        Make: 'Canon',
        Model: 'Canon EOS R5',
        LensModel: 'RF',
        ExposureTime: '1/125',
        FNumber: '28/10',
        ISO: '400',
        FocalLength: '50/1',
        DateTimeOriginal: '2023:05:01 12:34:56',
        Software: 's',
        Artist: 'a',
        ImageDescription: 'd',
        UserComment: 'c',
      }),
    ).toEqual({
      width: 4000,
      height: 3000,
      dimensions: '4000 \u00d7 3000',
      camera: 'Canon Canon EOS R5',
      lens: 'RF',
      exposureTime: '1/125',
      aperture: 'f/2.8',
      iso: '400',
      focalLength: '50mm',
      captured: local,
      software: 's',
      artist: 'a',
      description: 'd',
      comment: 'c',
    });
    expect(image({ Width: '4000' })).toEqual({});
    expect(image({ Make: 'Canon' }).camera).toBe('Canon');
    expect(image({ Model: 'R5' }).camera).toBe('R5');
    expect(image({ DateTimeOriginal: ' ', DateTime: '2020:01:02 03:04:05' }).captured).toBe(new Date(2020, 0, 2, 3, 4, 5).getTime());
    expect(image({ DateTime: 'not a date' }).captured).toBeUndefined();
    expect(image({ ColorType: 'Rgba', BitDepth: 'Eight', Width: '2', Height: '3' })).toMatchObject({
      colorType: 'Rgba',
      bitDepth: 'Eight',
      dimensions: '2 \u00d7 3',
    });
  });

  it('a two-number width makes the registry drop the whole record', async () => {
    setTransport({
      async invoke() {
        return { Width: '1920, 1080', Height: '1080', Make: 'X' };
      },
    });
    const r = getMetadataRegistry();
    const m = await r.extractMetadata({ name: 'w.jpg', path: '/w.jpg', size: 7, modified: 1 });
    expect(m.extracted.camera).toBeUndefined();
    expect(m.extracted.sizeFormatted).toBeDefined();
  });
});

describe('code provider and language map', () => {
  it.each([
    ['main.RS', 'Rust', 'rust'],
    ['Dockerfile', 'Dockerfile', 'dockerfile'],
    ['DOCKERFILE', 'Dockerfile', 'dockerfile'],
    ['Containerfile', 'Containerfile', 'dockerfile'],
    ['LICENSE', 'Unknown', 'plaintext'],
    ['schema.graphql', 'Graphql', 'plaintext'],
    ['query.gql', 'GQL', 'plaintext'],
    ['notes.proto', 'Proto', 'plaintext'],
    ['Makefile.am', 'AM', 'plaintext'],
    ['.bashrc', 'Bashrc', 'plaintext'],
    ['settings.jsonc', 'JSON', 'json'],
    ['model.nlogox', 'NetLogo', 'xml'],
    ['x.cfg', 'Config', 'ini'],
    ['a.constructor', 'Constructor', 'plaintext'],
  ])('%s', (name, label, grammar) => {
    expect(getCodeLanguageDisplayLabel(name)).toBe(label);
    expect(getHighlightLang(name)).toBe(grammar);
  });

  it('line counts', () => {
    expect(code('a.rs', { LineCount: '12' })).toEqual({
      language: 'Rust',
      languageFormatted: formatMetadataSemiboldHtml('Rust'),
      lineCount: 12,
      lineCountFormatted: formatMetadataSemiboldHtml(12),
    });
    expect(Object.keys(code('a.rs', { LineCount: '' }))).toEqual(['language', 'languageFormatted']);
    expect(Object.keys(code('a.rs'))).toEqual(['language', 'languageFormatted']);
    expect(code('a.rs', { LineCount: '-1' }).lineCount).toBeUndefined();
  });
});

describe('field selection', () => {
  it('a file with only the base provider shows Size, Created and Modified; the rest behind Show All', () => {
    const file = { name: 'x.bin', path: '/x.bin', size: 1536 };
    const metadata = {
      raw: {},
      extracted: baseMetadataProvider.extract(file, { created: '1000', modified: '2000' }, {}) as Record<string, unknown>,
    };
    expect(getMetadataDisplayFields(file, metadata).map((f) => f.label)).toEqual(['Size', 'Created', 'Modified']);
    expect(getMetadataDisplayFields(file, metadata, true).map((f) => f.label)).toEqual([
      'Size',
      'Duration',
      'Bitrate',
      'Created',
      'Modified',
    ]);
    expect(hasSuppressedMetadataFields(file, metadata)).toBe(true);
    expect(metadataSectionShouldShow({ ...file, is_dir: true }, metadata)).toBe(false);
    expect(metadataSectionShouldShow(file, null, true)).toBe(true);
  });

  it('base provider durations and bitrates', () => {
    expect(baseMetadataProvider.extract({ name: 'a', path: '/a' }, { Duration: '3725', Bitrate: '320499' }, {})).toEqual({
      duration: 3725,
      durationFormatted: '62:05',
      bitrate: 320499,
      bitrateFormatted: '320 kbps',
    });
  });
});

describe('html, text and values', () => {
  it('sanitises to the allow-list and escapes raw values', () => {
    expect(sanitizeMetadataHtml('<b class="x" onclick="y">a</b><img src=x onerror=alert(1)><script>1</script><a href="j">l</a>')).toBe(
      '<b class="x">a</b>l',
    );
    expect(formatMetadataSemiboldHtml('<img src=x onerror="1">&')).toBe(
      '<span class="font-semibold text-txt-secondary">&lt;img src=x onerror=&quot;1&quot;&gt;&amp;</span>',
    );
    expect(metadataHtmlToPlainText('<p>a</p><p>b  c</p>')).toBe('ab c');
    expect(toMetadataHtmlCell('')).toBeUndefined();
    expect(toMetadataHtmlCell('<img src=x>')).toBeUndefined();
    expect(toMetadataHtmlCell('<b>x</b>')).toEqual({ kind: 'html', html: '<b>x</b>', plainText: 'x' });
    const field = { key: 'languageFormatted', rawKey: 'language', format: 'html' };
    expect(resolveMetadataLogicValue({ language: 'Rust' }, field)).toBe('Rust');
    expect(resolveMetadataLogicValue({ languageFormatted: '<b>Go</b>' }, field)).toBe('Go');
    expect(formatMetadataFieldPlainText({ value: [1, true, 'x'], type: 'array' })).toBe('1, Yes, x');
    expect(formatMetadataFieldPlainText({ value: '  ', type: 'string' })).toBe('');
  });

  it('sizes and dates', () => {
    expect(formatFileSize(0)).toBe('0 B');
    expect(formatFileSize(1536)).toBe('1.5 KB');
    expect(formatFileSize(1048576)).toBe('1 MB');
    expect(formatFileSizeHtml(0)).toBe('<span class="font-medium text-txt-secondary">0</span><span class="text-txt-tertiary"> B</span>');
    expect(parseMetadataDateToMs('2024:03:05 14:02:09')).toBe(new Date(2024, 2, 5, 14, 2, 9).getTime());
    expect(parseMetadataDateToMs('')).toBeNull();
    expect(parseMetadataDateToMs('12')).toBe(12);
    expect(parseMetadataDateToMs({})).toBeNull();
  });

  it('field identities', () => {
    expect(fileMetadataDisplayAsFieldId({ columnId: 'meta:korvel.metadata.base:createdFormatted' })).toBe('created');
    expect(fileMetadataDisplayAsFieldId({ providerId: 'x', fieldKey: 'createdFormatted' })).toBe('meta:x:created');
    expect(fileMetadataDisplayAsFieldId({ columnId: 'name' })).toBeNull();
    expect(remapMetadataDateColumnId('meta:p:modifiedFormatted')).toBe('meta:p:modified');
    expect(remapMetadataDateColumnId('created')).toBe('created');
  });

  it('display-as defaults keep valid formats under field identities', () => {
    const raw = {
      createdFormatted: 'date-iso',
      'meta:korvel.metadata.base:modifiedFormatted': 'relative',
      'meta:img:DateTimeOriginal': 'date-ymd',
      'meta:img:Other': 'number-currency-usd',
      prop_due: 'date-iso',
      '': 'date-iso',
      'meta:img': 'date-iso',
    };
    expect(normalizeFileMetadataDisplayAsDefaults(raw)).toEqual({ modified: 'relative', 'meta:img:DateTimeOriginal': 'date-ymd' });
    expect(normalizeFileMetadataDisplayAsDefaults(['date-iso'])).toEqual({});
    expect(normalizeFileMetadataDisplayAsDefaults(null)).toEqual({});
    const defaults = { modified: 'relative', 'meta:img:Taken': 'bogus' };
    expect(lookupFileMetadataDisplayAsDefault(defaults, { columnId: 'meta:korvel.metadata.base:modifiedFormatted' })).toBe('relative');
    expect(lookupFileMetadataDisplayAsDefault(defaults, { providerId: 'korvel.metadata.base', fieldKey: 'modified' })).toBe('relative');
    expect(lookupFileMetadataDisplayAsDefault(defaults, { providerId: 'img', fieldKey: 'Taken' })).toBeUndefined();
  });

  it('formats a date field in the display-as with the time, and unparseable dates as text', () => {
    const field = { value: '2024:03:05 14:02:09', type: 'date' as const };
    expect(formatMetadataFieldPlainText(field, 'date-iso')).toBe('2024-03-05');
    expect(formatMetadataFieldPlainText(field, 'date-dmy')).toMatch(/^5\/3\/2024, \d{2}:02/);
    expect(formatMetadataFieldPlainText(field, 'no-such')).toBe(formatMetadataFieldPlainText(field, 'date-medium'));
    expect(formatMetadataFieldPlainText({ value: 'yesterday-ish', type: 'date' }, 'date-iso')).toBe('yesterday-ish');
  });
});

describe('raw metadata', () => {
  it('sorts ignoring case and keeps empty values', () => {
    expect(rawMetadataEntries({ b: '1', A: '', c: '3' }).map(([k]) => k)).toEqual(['A', 'b', 'c']);
  });
  it.each([
    ['{}', null],
    ['[]', null],
    ['{"a":1}', { a: 1 }],
    ['[1]', [1]],
    ['  ', null],
    ['5', null],
    ['{bad', null],
    [`[${'1,'.repeat(20000)}1]`, null],
  ])('%#', (text, expected) => {
    expect(parseRawMetadataJson(text)).toEqual(expected);
  });

  it('completes an entry without size and time through stat_file_cmd, and leaves it on failure', async () => {
    const calls: string[] = [];
    setTransport({
      async invoke(cmd) {
        calls.push(cmd);
        if (cmd === 'stat_file_cmd') return { size: 9, modified: 5 };
        return null;
      },
    });
    expect(await hydrateFileEntryForMetadata({ name: 'a', path: '/a', size: 0 })).toMatchObject({ size: 9, modified: 5 });
    expect(await hydrateFileEntryForMetadata({ name: 'a', path: '/a', size: 3 })).toMatchObject({ size: 3 });
    setTransport({
      async invoke() {
        throw 'File does not exist';
      },
    });
    expect(await hydrateFileEntryForMetadata({ name: 'a', path: '/a', size: 0 })).toEqual({ name: 'a', path: '/a', size: 0 });
    expect(calls).toEqual(['stat_file_cmd']);
  });
});

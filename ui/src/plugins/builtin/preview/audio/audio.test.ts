import { describe, expect, it, vi } from 'vitest';
import { AudioTagDocumentController } from './audio-tag-document.svelte';
import { EDITABLE_AUDIO_TAG_KEYS, changedFields, pickSiblingCover, valuesEqual } from '$features/audio/audio-tags';
import { extractAudioFields } from '../../metadata/audio';

const file = { name: 'song.mp3', path: '/music/song.mp3', is_file: true, is_dir: false, size: 10, modified: 1 } as never;

function controller(tags: Record<string, string>, extracted: Record<string, unknown> = {}, write = vi.fn(async () => {})) {
  const deps = {
    readTags: vi.fn(async () => ({ ...tags })),
    readExtracted: vi.fn(async () => extracted),
    write,
    resolveCover: vi.fn(async () => null),
    invalidate: vi.fn(),
    saved: vi.fn(),
  };
  return { doc: new AudioTagDocumentController(undefined, deps), deps };
}

describe('audio metadata provider', () => {
  it('maps raw keys to fields, with the derived technical texts', () => {
    const out = extractAudioFields({
      TrackTitle: 'Song',
      Artist: '',
      TrackArtist: 'Band',
      Publisher: 'X',
      SampleRate: '44100',
      Channels: '6',
      BitsPerSample: '24',
      OverallBitrate: '320000',
      Disk: '2',
    });
    expect(out).toMatchObject({
      title: 'Song',
      artist: 'Band',
      label: 'X',
      publisher: 'X',
      discNumber: '2',
      sampleRateFormatted: '44 kHz',
      channelsFormatted: '6 channels',
      bitDepthFormatted: '24-bit',
      overallBitrateFormatted: '320 kbps (overall)',
    });
    expect(extractAudioFields({ OverallBitrate: '0', Channels: '1' })).toEqual({ channels: 1, channelsFormatted: 'Mono' });
  });
});

describe('audio tag editor', () => {
  it('has 52 editable keys and compares values with missing as empty', () => {
    expect(EDITABLE_AUDIO_TAG_KEYS).toHaveLength(52);
    expect(valuesEqual({ a: '' }, {})).toBe(true);
    expect(valuesEqual({ a: 'x' }, {})).toBe(false);
    expect(changedFields({ title: 'New', artist: 'A', sampleRateFormatted: '44 kHz' }, { title: 'Old', artist: 'A' })).toEqual({
      title: 'New',
    });
  });

  it('loads the tag values and saves only the changed keys', async () => {
    const write = vi.fn(async () => {});
    const { doc, deps } = controller(
      { title: 'Song', lyrics: 'a'.repeat(70000), label: '' },
      { sampleRateFormatted: '44 kHz', title: 'Song; Song' },
      write,
    );
    await doc.load(file, null);
    expect(doc.values.title).toBe('Song');
    expect(doc.values.lyrics).toHaveLength(70000);
    expect(doc.values.sampleRateFormatted).toBe('44 kHz');
    expect(doc.isDirty).toBe(false);
    doc.setField('artist', 'Band');
    expect(doc.isDirty).toBe(true);
    expect(doc.retainOnRelease).toBe(true);
    await doc.save();
    expect(write).toHaveBeenCalledWith({ path: '/music/song.mp3', fields: { artist: 'Band' } });
    expect(deps.invalidate).toHaveBeenCalledWith('/music/song.mp3');
    expect(deps.saved).toHaveBeenCalledWith('/music/song.mp3');
  });

  it('a failed save keeps the staged values and shows the error; cover removal sends null', async () => {
    const write = vi.fn(async () => {
      throw new Error('WebP embedded cover is not supported for write');
    });
    const { doc } = controller({ title: 'Song' }, {}, write);
    await doc.load(file, 'file:///music/cover.jpg');
    doc.removeCover();
    expect(doc.isDirty).toBe(true);
    doc.setField('title', '');
    await doc.save();
    expect(write).toHaveBeenCalledWith({ path: '/music/song.mp3', fields: { title: '' }, coverArt: null });
    expect(doc.saveError).toBe('WebP embedded cover is not supported for write');
    expect(doc.values.title).toBe('');
    expect(doc.coverDraft).toBe('removed');
    doc.revert();
    expect(doc.isDirty).toBe(false);
    expect(doc.coverPreviewUrl).toBe('file:///music/cover.jpg');
  });

  it('only the latest load sets the values', async () => {
    let release: (v: Record<string, string>) => void = () => {};
    const first = new Promise<Record<string, string>>((r) => (release = r));
    const { doc, deps } = controller({ title: 'Second' });
    deps.readTags.mockImplementationOnce(() => first);
    const a = doc.load(file, null);
    const b = doc.load({ ...(file as object), path: '/music/b.mp3' } as never, null);
    await b;
    release({ title: 'First' });
    await a;
    expect(doc.values.title).toBe('Second');
    expect(doc.loading).toBe(false);
  });

  it('finds the sibling cover by name, then by a cover or folder word', () => {
    const e = (name: string, is_dir = false) => ({ name, path: `/m/${name}`, is_file: !is_dir, is_dir });
    expect(pickSiblingCover([e('song.mp3'), e('Folder Art.png'), e('Cover.JPG')])).toBe('/m/Cover.JPG');
    expect(pickSiblingCover([e('album-cover.jpeg'), e('front.tiff')])).toBe('/m/album-cover.jpeg');
    expect(pickSiblingCover([e('cover.jpg', true), e('notes.txt')])).toBeNull();
  });
});

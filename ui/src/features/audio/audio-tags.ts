// Audio tags in the interface: the editor's field groups, the values it loads and compares, the
// write command, cover resolution (a cover image beside the file first, then the embedded one) and
// the small helpers the audio player uses.
import { invoke, localFileUrl } from '$framework';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import type { PluginFileEntry } from '$plugins/host/types';
import { hydrateFileEntryForMetadata } from '$features/metadata/metadata-display.logic';

export interface AudioTagFieldDef {
  key: string;
  label: string;
  readOnly?: boolean;
}
export interface AudioTagFieldGroup {
  id: string;
  title: string;
  fields: AudioTagFieldDef[];
}

const f = (key: string, label: string): AudioTagFieldDef => ({ key, label });
const ro = (key: string, label: string): AudioTagFieldDef => ({ key, label, readOnly: true });

export const AUDIO_TAG_FIELD_GROUPS: AudioTagFieldGroup[] = [
  {
    id: 'track-album',
    title: 'Track & album',
    fields: [
      f('title', 'Title'),
      f('artist', 'Artist'),
      f('albumArtist', 'Album Artist'),
      f('album', 'Album'),
      f('year', 'Year'),
      f('genre', 'Genre'),
      f('trackNumber', 'Track'),
      f('trackTotal', 'Track Total'),
      f('discNumber', 'Disc'),
      f('discTotal', 'Disc Total'),
      f('subtitle', 'Subtitle'),
      f('setSubtitle', 'Disc Subtitle'),
      f('contentGroup', 'Grouping'),
    ],
  },
  {
    id: 'credits',
    title: 'Credits & publishing',
    fields: [
      f('composer', 'Composer'),
      f('conductor', 'Conductor'),
      f('lyricist', 'Lyricist'),
      f('writer', 'Writer'),
      f('remixer', 'Remixer'),
      f('producer', 'Producer'),
      f('arranger', 'Arranger'),
      f('engineer', 'Engineer'),
      f('performer', 'Performer'),
      f('label', 'Label'),
      f('publisher', 'Publisher'),
      f('copyright', 'Copyright'),
      f('comment', 'Comment'),
    ],
  },
  {
    id: 'dates-tempo',
    title: 'Dates & tempo',
    fields: [
      f('recordingDate', 'Recording Date'),
      f('releaseDate', 'Release Date'),
      f('originalReleaseDate', 'Original Release'),
      f('bpm', 'BPM'),
      f('initialKey', 'Key'),
      f('mood', 'Mood'),
      f('mediaType', 'Media Type'),
      f('work', 'Work'),
      f('movement', 'Movement'),
      f('movementNumber', 'Movement #'),
      f('movementTotal', 'Movement Total'),
    ],
  },
  {
    id: 'identifiers',
    title: 'Identifiers',
    fields: [
      f('isrc', 'ISRC'),
      f('catalogNumber', 'Catalog #'),
      f('barcode', 'Barcode'),
      f('musicBrainzRecordingId', 'MusicBrainz Recording ID'),
      f('musicBrainzTrackId', 'MusicBrainz Track ID'),
      f('musicBrainzReleaseId', 'MusicBrainz Release ID'),
      f('musicBrainzReleaseGroupId', 'MusicBrainz Release Group ID'),
      f('musicBrainzArtistId', 'MusicBrainz Artist ID'),
      f('musicBrainzReleaseArtistId', 'MusicBrainz Release Artist ID'),
      f('musicBrainzWorkId', 'MusicBrainz Work ID'),
    ],
  },
  {
    id: 'replaygain',
    title: 'ReplayGain',
    fields: [
      f('replayGainTrackGain', 'ReplayGain Track Gain'),
      f('replayGainAlbumGain', 'ReplayGain Album Gain'),
      f('replayGainTrackPeak', 'ReplayGain Track Peak'),
      f('replayGainAlbumPeak', 'ReplayGain Album Peak'),
    ],
  },
  {
    id: 'technical',
    title: 'Technical',
    fields: [
      ro('sampleRateFormatted', 'Sample Rate'),
      ro('channelsFormatted', 'Channels'),
      ro('bitDepthFormatted', 'Bit Depth'),
      ro('overallBitrateFormatted', 'Overall Bitrate'),
    ],
  },
];

export const AUDIO_LYRICS_FIELD: AudioTagFieldDef = { key: 'lyrics', label: 'Lyrics' };

export const EDITABLE_AUDIO_TAG_KEYS: string[] = [
  ...AUDIO_TAG_FIELD_GROUPS.flatMap((g) => g.fields.filter((x) => !x.readOnly).map((x) => x.key)),
  AUDIO_LYRICS_FIELD.key,
];
export const READ_ONLY_AUDIO_TAG_KEYS: string[] = AUDIO_TAG_FIELD_GROUPS.flatMap((g) =>
  g.fields.filter((x) => x.readOnly).map((x) => x.key),
);

export const COVER_NAMES = ['cover', 'folder', 'album', 'front'];
export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp'];

export type AudioCoverWritePayload = { mimeType: string; dataBase64: string } | null;
export interface WriteAudioTagsArgs {
  path: string;
  fields: Record<string, string>;
  coverArt?: AudioCoverWritePayload;
}
export interface EmbeddedAudioCoverPayload {
  mime_type: string;
  data_base64: string;
}
export interface AudioMetadataDisplay {
  title: string;
  artist: string | null;
  album: string | null;
  year: string | null;
  genre: string | null;
}

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v));

/** Every editable and read-only key whose extracted value is present and not empty, as text. */
export function valuesFromExtracted(extracted: Record<string, unknown> | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!extracted) return out;
  for (const key of [...EDITABLE_AUDIO_TAG_KEYS, ...READ_ONLY_AUDIO_TAG_KEYS]) {
    const v = extracted[key];
    if (v === undefined || v === null || text(v) === '') continue;
    out[key] = text(v);
  }
  return out;
}

/** Equal when every key of either has the same text in both (a missing key is the empty text). */
export function valuesEqual(a: Record<string, string>, b: Record<string, string>): boolean {
  for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) if ((a[k] ?? '') !== (b[k] ?? '')) return false;
  return true;
}

/** The editable keys whose value differs from the baseline, with their new text (empty clears). */
export function changedFields(values: Record<string, string>, baseline: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of EDITABLE_AUDIO_TAG_KEYS) if ((values[key] ?? '') !== (baseline[key] ?? '')) out[key] = values[key] ?? '';
  return out;
}

/** The file's own tag values (its primary tag), editor key to text. */
export async function readAudioTags(path: string): Promise<Record<string, string>> {
  const answer = await invoke<{ fields: Record<string, string> }>('read_audio_tags_cmd', { path });
  return answer?.fields ?? {};
}

export async function writeAudioTags(args: WriteAudioTagsArgs): Promise<void> {
  const input: Record<string, unknown> = { path: args.path, fields: args.fields };
  if (args.coverArt !== undefined) input.coverArt = args.coverArt;
  await invoke('write_audio_tags_cmd', { input });
}

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot <= 0 || dot === name.length - 1 ? '' : name.slice(dot + 1).toLowerCase();
};
const parentOf = (path: string) => {
  const sep = path.includes('\\') ? '\\' : '/';
  const i = path.lastIndexOf(sep);
  return i <= 0 ? sep : path.slice(0, i);
};

/** Picks the cover image among a folder's entries. */
export function pickSiblingCover(
  entries: ReadonlyArray<{ name: string; path: string; is_file?: boolean | null; is_dir?: boolean | null }>,
): string | null {
  const files = entries.filter((e) => e.is_file !== false && !e.is_dir);
  for (const e of files) {
    const dot = e.name.lastIndexOf('.');
    if (dot <= 0) continue;
    if (COVER_NAMES.includes(e.name.slice(0, dot).toLowerCase()) && IMAGE_EXTENSIONS.includes(extensionOf(e.name))) return e.path;
  }
  for (const e of files) {
    const lower = e.name.toLowerCase();
    if ((lower.includes('cover') || lower.includes('folder')) && IMAGE_EXTENSIONS.some((x) => lower.endsWith(x))) return e.path;
  }
  return null;
}

const siblingSearches = new Map<string, Promise<string | null>>();

/** A cover image beside the audio file; each folder is listed once for the page's life. */
export function findSiblingCoverArtPath(audioPath: string): Promise<string | null> {
  const folder = parentOf(audioPath);
  let pending = siblingSearches.get(folder);
  if (!pending) {
    pending = invoke<{ entries?: PluginFileEntry[] } | PluginFileEntry[]>('read_directory', { path: folder })
      .then((answer) => pickSiblingCover(Array.isArray(answer) ? answer : (answer?.entries ?? [])))
      .catch(() => null);
    siblingSearches.set(folder, pending);
  }
  return pending;
}

/** The cover of an audio file as an image URL: the sibling image, else the embedded picture, else null. */
export async function resolveAudioCoverArtUrl(audioPath: string): Promise<string | null> {
  try {
    const sibling = await findSiblingCoverArtPath(audioPath);
    if (sibling) return localFileUrl(sibling);
    const traceMetrics = getMetadataRegistry().traceMetrics();
    const cover = await invoke<EmbeddedAudioCoverPayload | null>('get_embedded_audio_cover_cmd', { path: audioPath, traceMetrics });
    if (cover && cover.mime_type && cover.data_base64) return `data:${cover.mime_type};base64,${cover.data_base64}`;
    return null;
  } catch {
    return null;
  }
}

/** The raw audio map of a file, or null. */
export async function fetchAudioFileMetadata(path: string, name?: string): Promise<Record<string, unknown> | null> {
  try {
    const base = name ?? (path.includes('\\') ? path.split('\\') : path.split('/')).pop() ?? path;
    const entry = await hydrateFileEntryForMetadata({
      name: base,
      path,
      is_file: true,
      is_dir: false,
      is_workspace: false,
      size: 0,
      exif_data: null,
    } as PluginFileEntry);
    const md = await getMetadataRegistry().extractMetadata(entry);
    return md.raw && Object.keys(md.raw).length > 0 ? md.raw : null;
  } catch {
    return null;
  }
}

export function mapAudioMetadataDisplay(raw: Record<string, unknown> | null, fallbackTitle: string): AudioMetadataDisplay {
  const get = (k: string) => {
    const v = raw?.[k];
    return typeof v === 'string' && v !== '' ? v : null;
  };
  return { title: get('Title') ?? fallbackTitle, artist: get('Artist'), album: get('Album'), year: get('Year'), genre: get('Genre') };
}

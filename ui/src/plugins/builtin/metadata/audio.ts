// The audio metadata provider: the raw audio map (generic tag item keys and stream properties) as
// named fields for the metadata panel and the Details columns.
import { PropertyIcons } from 'ostrelan-ui/icons';
import type { MetadataProvider, PluginFileEntry } from '$plugins/host/types';

export const AUDIO_METADATA_PROVIDER_ID = 'korvel.metadata.audio';

/** Field → raw keys, the first non-empty one wins. */
export const AUDIO_FIELD_SOURCES: Array<[field: string, rawKeys: string[]]> = [
  ['title', ['Title', 'TrackTitle']],
  ['artist', ['Artist', 'TrackArtist']],
  ['album', ['Album', 'AlbumTitle']],
  ['year', ['Year']],
  ['genre', ['Genre']],
  ['trackNumber', ['TrackNumber', 'Track']],
  ['albumArtist', ['AlbumArtist']],
  ['trackTotal', ['TrackTotal']],
  ['discNumber', ['DiscNumber', 'Disk']],
  ['discTotal', ['DiscTotal']],
  ['subtitle', ['TrackSubtitle']],
  ['setSubtitle', ['SetSubtitle']],
  ['contentGroup', ['ContentGroup']],
  ['composer', ['Composer']],
  ['conductor', ['Conductor']],
  ['lyricist', ['Lyricist']],
  ['writer', ['Writer']],
  ['remixer', ['Remixer']],
  ['producer', ['Producer']],
  ['arranger', ['Arranger']],
  ['engineer', ['Engineer']],
  ['performer', ['Performer']],
  ['label', ['Label', 'Publisher']],
  ['publisher', ['Publisher']],
  ['isrc', ['Isrc']],
  ['catalogNumber', ['CatalogNumber']],
  ['barcode', ['Barcode']],
  ['copyright', ['CopyrightMessage']],
  ['comment', ['Comment']],
  ['lyrics', ['Lyrics']],
  ['language', ['Language']],
  ['encoder', ['EncoderSoftware']],
  ['encodedBy', ['EncodedBy']],
  ['encoderSettings', ['EncoderSettings']],
  ['recordingDate', ['RecordingDate']],
  ['releaseDate', ['ReleaseDate']],
  ['originalReleaseDate', ['OriginalReleaseDate']],
  ['bpm', ['Bpm', 'IntegerBpm']],
  ['initialKey', ['InitialKey']],
  ['mood', ['Mood']],
  ['mediaType', ['OriginalMediaType']],
  ['work', ['Work']],
  ['movement', ['Movement']],
  ['movementNumber', ['MovementNumber']],
  ['movementTotal', ['MovementTotal']],
  ...['ReplayGainTrackGain', 'ReplayGainAlbumGain', 'ReplayGainTrackPeak', 'ReplayGainAlbumPeak'].map((k): [string, string[]] => [
    k[0].toLowerCase() + k.slice(1),
    [k],
  ]),
  ...[
    'MusicBrainzRecordingId',
    'MusicBrainzTrackId',
    'MusicBrainzReleaseId',
    'MusicBrainzReleaseGroupId',
    'MusicBrainzArtistId',
    'MusicBrainzReleaseArtistId',
    'MusicBrainzWorkId',
  ].map((k): [string, string[]] => [k[0].toLowerCase() + k.slice(1), [k]]),
];

const LABELS: Record<string, string> = {
  title: 'Title',
  artist: 'Artist',
  albumArtist: 'Album Artist',
  album: 'Album',
  year: 'Year',
  genre: 'Genre',
  trackNumber: 'Track',
  trackTotal: 'Track Total',
  discNumber: 'Disc',
  discTotal: 'Disc Total',
  subtitle: 'Subtitle',
  setSubtitle: 'Disc Subtitle',
  contentGroup: 'Grouping',
  composer: 'Composer',
  conductor: 'Conductor',
  lyricist: 'Lyricist',
  writer: 'Writer',
  remixer: 'Remixer',
  producer: 'Producer',
  arranger: 'Arranger',
  engineer: 'Engineer',
  performer: 'Performer',
  label: 'Label',
  publisher: 'Publisher',
  isrc: 'ISRC',
  catalogNumber: 'Catalog #',
  barcode: 'Barcode',
  copyright: 'Copyright',
  comment: 'Comment',
  lyrics: 'Lyrics',
  language: 'Language',
  recordingDate: 'Recording Date',
  releaseDate: 'Release Date',
  originalReleaseDate: 'Original Release',
  bpm: 'BPM',
  initialKey: 'Key',
  mood: 'Mood',
  mediaType: 'Media Type',
  work: 'Work',
  movement: 'Movement',
  movementNumber: 'Movement #',
  movementTotal: 'Movement Total',
  encoder: 'Encoder',
  encodedBy: 'Encoded By',
  encoderSettings: 'Encoder Settings',
  replayGainTrackGain: 'ReplayGain Track Gain',
  replayGainAlbumGain: 'ReplayGain Album Gain',
  replayGainTrackPeak: 'ReplayGain Track Peak',
  replayGainAlbumPeak: 'ReplayGain Album Peak',
  musicBrainzRecordingId: 'MusicBrainz Recording ID',
  musicBrainzTrackId: 'MusicBrainz Track ID',
  musicBrainzReleaseId: 'MusicBrainz Release ID',
  musicBrainzReleaseGroupId: 'MusicBrainz Release Group ID',
  musicBrainzArtistId: 'MusicBrainz Artist ID',
  musicBrainzReleaseArtistId: 'MusicBrainz Release Artist ID',
  musicBrainzWorkId: 'MusicBrainz Work ID',
  sampleRateFormatted: 'Sample Rate',
  channelsFormatted: 'Channels',
  bitDepthFormatted: 'Bit Depth',
  overallBitrateFormatted: 'Overall Bitrate',
};

const ICONS: Record<string, string> = {
  title: PropertyIcons.audioTitle,
  artist: PropertyIcons.audioArtist,
  comment: PropertyIcons.audioComment,
  language: PropertyIcons.audioLanguage,
  encoder: PropertyIcons.audioEncoder,
  sampleRateFormatted: PropertyIcons.sampleRate,
  channelsFormatted: PropertyIcons.channels,
  bitDepthFormatted: PropertyIcons.audioBitDepth,
  overallBitrateFormatted: PropertyIcons.overallBitrate,
};
const iconOf = (key: string): string => ICONS[key] ?? (PropertyIcons as Record<string, string>)[key] ?? PropertyIcons.audioTitle;

/** The 59 string fields in display order. */
export const AUDIO_SCHEMA_KEYS = [
  'title',
  'artist',
  'albumArtist',
  'album',
  'year',
  'genre',
  'trackNumber',
  'trackTotal',
  'discNumber',
  'discTotal',
  'subtitle',
  'setSubtitle',
  'contentGroup',
  'composer',
  'conductor',
  'lyricist',
  'writer',
  'remixer',
  'producer',
  'arranger',
  'engineer',
  'performer',
  'label',
  'publisher',
  'isrc',
  'catalogNumber',
  'barcode',
  'copyright',
  'comment',
  'lyrics',
  'language',
  'recordingDate',
  'releaseDate',
  'originalReleaseDate',
  'bpm',
  'initialKey',
  'mood',
  'mediaType',
  'work',
  'movement',
  'movementNumber',
  'movementTotal',
  'encoder',
  'encodedBy',
  'encoderSettings',
  'replayGainTrackGain',
  'replayGainAlbumGain',
  'replayGainTrackPeak',
  'replayGainAlbumPeak',
  'musicBrainzRecordingId',
  'musicBrainzTrackId',
  'musicBrainzReleaseId',
  'musicBrainzReleaseGroupId',
  'musicBrainzArtistId',
  'musicBrainzReleaseArtistId',
  'musicBrainzWorkId',
  'sampleRateFormatted',
  'channelsFormatted',
  'bitDepthFormatted',
  'overallBitrateFormatted',
];

const numericText = (v: unknown): number | undefined => {
  if (typeof v !== 'string' || v.trim() === '') return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
};

export function extractAudioFields(raw: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [field, keys] of AUDIO_FIELD_SOURCES) {
    for (const k of keys) {
      const v = raw[k];
      if (typeof v === 'string' && v.trim() !== '') {
        out[field] = v;
        break;
      }
    }
  }
  const rate = numericText(raw.SampleRate);
  if (rate !== undefined) {
    out.sampleRate = rate;
    out.sampleRateFormatted = `${Math.round(rate / 1000)} kHz`;
  }
  const channels = numericText(raw.Channels);
  if (channels !== undefined) {
    out.channels = channels;
    out.channelsFormatted = channels === 1 ? 'Mono' : channels === 2 ? 'Stereo' : `${channels} channels`;
  }
  const bits = numericText(raw.BitsPerSample);
  if (bits !== undefined) {
    out.bitsPerSample = bits;
    out.bitDepthFormatted = `${bits}-bit`;
  }
  // The native map gives bits per second, as for "Bitrate".
  const overall = numericText(raw.OverallBitrate);
  if (overall !== undefined && overall > 0) out.overallBitrateFormatted = `${Math.round(overall / 1000)} kbps (overall)`;
  return out;
}

export const audioMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: AUDIO_METADATA_PROVIDER_ID,
  name: 'Audio Metadata',
  priority: 60,
  categories: ['audio - lossless', 'audio - lossy'],
  extensions: ['mp3', 'flac', 'wav', 'ogg', 'm4a', 'aac', 'wma', 'aiff', 'opus', 'wv', 'mpc', 'ape'],
  mimeTypes: ['audio/mpeg', 'audio/flac', 'audio/wav', 'audio/ogg', 'audio/mp4', 'audio/aac', 'audio/x-ms-wma', 'audio/aiff', 'audio/opus'],
  columnPolicy: { autoVisible: 'when-dominant', defaultVisibleFields: ['title', 'artist', 'album', 'year', 'genre', 'trackNumber'] },
  schema: { fields: AUDIO_SCHEMA_KEYS.map((key) => ({ key, label: LABELS[key] ?? key, type: 'string' as const, icon: iconOf(key) })) },
  extract(_file: PluginFileEntry, raw: Record<string, unknown>) {
    return extractAudioFields(raw);
  },
};

export const audioMetadataIcons = (): string[] => [...new Set(AUDIO_SCHEMA_KEYS.map(iconOf))];

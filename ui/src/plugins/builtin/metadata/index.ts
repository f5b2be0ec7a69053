// The built-in metadata providers (base, image, code) and the Raw Metadata inspector module.
import { PropertyIcons, SystemIcons } from 'ostrelan-ui/icons';
import type { KorvelPlugin, MetadataProvider, PluginFileEntry } from '$plugins/host/types';
import { BASE_METADATA_PROVIDER_ID } from '$app_core/config/metadata-display-as.logic';
import { formatFileSizeHtml, formatMetadataSemiboldHtml, parseMetadataDateToMs } from '$features/metadata/metadata-display.logic';
import { getCodeLanguageDisplayLabel } from './code-languages';
import { audioMetadataIcons, audioMetadataProvider } from './audio';
import { lazyComponent } from '$shared/ui/lazy-component';

const counts = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const numeric = (v: unknown): number | undefined => {
  if (!counts(v)) return undefined;
  const n = Number(v);
  return Number.isNaN(n) ? undefined : n;
};

export const baseMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: BASE_METADATA_PROVIDER_ID,
  name: 'Base File Metadata',
  priority: 0,
  extensions: [],
  mimeTypes: [],
  categories: [],
  columnPolicy: { showInColumnMenu: false, excludeFromDominance: true },
  schema: {
    fields: [
      { key: 'sizeFormatted', label: 'Size', type: 'number', rawKey: 'size', format: 'html', icon: PropertyIcons.size },
      { key: 'durationFormatted', label: 'Duration', type: 'string', icon: PropertyIcons.duration },
      { key: 'bitrateFormatted', label: 'Bitrate', type: 'string', icon: PropertyIcons.bitrate },
      { key: 'created', label: 'Created', type: 'date', icon: PropertyIcons.created },
      { key: 'modified', label: 'Modified', type: 'date', icon: PropertyIcons.modified },
    ],
  },
  extract(file: PluginFileEntry, raw: Record<string, unknown>) {
    const out: Record<string, unknown> = {};
    if (typeof file.size === 'number' && Number.isFinite(file.size)) {
      out.size = file.size;
      out.sizeFormatted = formatFileSizeHtml(file.size);
    }
    for (const k of ['created', 'modified'] as const) {
      const n = numeric(raw[k]);
      if (n !== undefined) out[k] = n;
    }
    const duration = numeric(raw.Duration);
    if (duration !== undefined) {
      out.duration = duration;
      out.durationFormatted = `${Math.floor(duration / 60)}:${String(Math.floor(duration % 60)).padStart(2, '0')}`;
    }
    const bitrate = numeric(raw.Bitrate);
    if (bitrate !== undefined) {
      out.bitrate = bitrate;
      out.bitrateFormatted = `${Math.round(bitrate / 1000)} kbps`;
    }
    return out;
  },
};

const IMAGE_FIELDS: Array<[key: string, label: string, icon: keyof typeof PropertyIcons]> = [
  ['dimensions', 'Dimensions', 'dimensions'],
  ['camera', 'Camera', 'camera'],
  ['lens', 'Lens', 'lens'],
  ['exposureTime', 'Exposure', 'exposureTime'],
  ['aperture', 'Aperture', 'aperture'],
  ['iso', 'ISO', 'iso'],
  ['focalLength', 'Focal Length', 'focalLength'],
  ['captured', 'Captured', 'captured'],
  ['colorType', 'Color Type', 'colorType'],
  ['bitDepth', 'Bit Depth', 'bitDepth'],
  ['software', 'Software', 'software'],
  ['artist', 'Artist', 'artist'],
  ['description', 'Description', 'description'],
  ['comment', 'Comment', 'comment'],
];

/** "28/10" as 2.8 and "50/1" as 50; other texts unchanged. */
function rationalText(v: string): string {
  const m = /^\s*(-?\d+)\s*\/\s*(-?\d+)\s*$/.exec(v);
  if (!m || Number(m[2]) === 0) return v;
  const n = Number(m[1]) / Number(m[2]);
  return String(Math.round(n * 100) / 100);
}

export const imageMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: 'korvel.metadata.image',
  name: 'Image Metadata',
  priority: 10,
  extensions: ['jpg', 'jpeg', 'png', 'tiff', 'tif', 'webp'],
  mimeTypes: ['image/jpeg', 'image/png', 'image/tiff', 'image/webp'],
  categories: ['image'],
  columnPolicy: { autoVisible: 'when-dominant', defaultVisibleFields: ['camera', 'lens', 'captured', 'dimensions'] },
  schema: {
    fields: IMAGE_FIELDS.map(([key, label, icon]) => ({
      key,
      label,
      type: key === 'captured' ? ('date' as const) : ('string' as const),
      icon: PropertyIcons[icon],
    })),
  },
  extract(_file: PluginFileEntry, raw: Record<string, unknown>) {
    const out: Record<string, unknown> = {};
    const r = (k: string) => (counts(raw[k]) ? (raw[k] as string) : undefined);
    const w = r('Width');
    const h = r('Height');
    if (w !== undefined && h !== undefined) {
      out.width = Number(w);
      out.height = Number(h);
      out.dimensions = `${w} \u00d7 ${h}`;
    }
    const camera = [r('Make'), r('Model')].filter((x): x is string => x !== undefined);
    if (camera.length) out.camera = camera.join(' ');
    if (r('LensModel') !== undefined) out.lens = r('LensModel');
    if (r('ExposureTime') !== undefined) out.exposureTime = r('ExposureTime');
    if (r('FNumber') !== undefined) out.aperture = `f/${rationalText(r('FNumber')!)}`;
    if (r('ISO') !== undefined) out.iso = r('ISO');
    if (r('FocalLength') !== undefined) out.focalLength = `${rationalText(r('FocalLength')!)}mm`;
    const when = r('DateTimeOriginal') ?? r('DateTime');
    if (when !== undefined) {
      const ms = parseMetadataDateToMs(when);
      if (ms !== null) out.captured = ms;
    }
    if (r('Software') !== undefined) out.software = r('Software');
    if (r('Artist') !== undefined) out.artist = r('Artist');
    if (r('ColorType') !== undefined) out.colorType = r('ColorType');
    if (r('BitDepth') !== undefined) out.bitDepth = r('BitDepth');
    if (r('ImageDescription') !== undefined) out.description = r('ImageDescription');
    if (r('UserComment') !== undefined) out.comment = r('UserComment');
    return out;
  },
};

export const codeMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: 'korvel.metadata.code',
  name: 'Code Metadata',
  priority: 20,
  categories: ['code', 'code - data', 'code - config', 'code - markup'],
  columnPolicy: { autoVisible: 'when-dominant', defaultVisibleFields: ['languageFormatted', 'lineCountFormatted'] },
  schema: {
    fields: [
      { key: 'languageFormatted', label: 'Language', type: 'string', rawKey: 'language', format: 'html', icon: PropertyIcons.codeLanguage },
      { key: 'lineCountFormatted', label: 'Lines', type: 'number', rawKey: 'lineCount', format: 'html', icon: PropertyIcons.lineCount },
    ],
  },
  extract(file: PluginFileEntry, raw: Record<string, unknown>) {
    const language = getCodeLanguageDisplayLabel(file.name);
    const out: Record<string, unknown> = { language, languageFormatted: formatMetadataSemiboldHtml(language) };
    const text = raw.LineCount;
    if (typeof text === 'string' && text.trim() !== '') {
      const n = Number(text);
      if (Number.isFinite(n) && n >= 0) {
        out.lineCount = Math.trunc(n);
        out.lineCountFormatted = formatMetadataSemiboldHtml(Math.trunc(n));
      }
    }
    return out;
  },
};

const plugin = (id: string, name: string, provider: MetadataProvider, icons: string[]): KorvelPlugin => ({
  id,
  name,
  version: '1.0.0',
  icons,
  providers: [provider],
});

/** In their registration order: base, image, code, audio. */
export const metadataPlugins = (): KorvelPlugin[] => [
  plugin(BASE_METADATA_PROVIDER_ID, 'Base Metadata', baseMetadataProvider, [
    PropertyIcons.size,
    PropertyIcons.duration,
    PropertyIcons.bitrate,
    PropertyIcons.created,
    PropertyIcons.modified,
  ]),
  plugin(
    'korvel.metadata.image',
    'Image Metadata',
    imageMetadataProvider,
    IMAGE_FIELDS.map(([, , icon]) => PropertyIcons[icon]),
  ),
  plugin('korvel.metadata.code', 'Code Metadata', codeMetadataProvider, [PropertyIcons.codeLanguage, PropertyIcons.lineCount]),
  plugin('korvel.metadata.audio', 'Audio Metadata', audioMetadataProvider, audioMetadataIcons()),
];

export const rawMetadataModulePlugin: KorvelPlugin = {
  id: 'korvel.module.raw-metadata',
  name: 'Raw Metadata',
  version: '1.0.0',
  icons: [SystemIcons.info],
  providers: [
    {
      type: 'module',
      id: 'korvel.module.raw-metadata',
      name: 'Raw Metadata',
      icon: SystemIcons.info,
      defaultPosition: 'right',
      allowedPositions: ['left', 'right', 'bottom'],
      allowMultiple: false,
      component: lazyComponent(() => import('$features/metadata/RawMetadataModule.svelte')),
    },
  ],
};

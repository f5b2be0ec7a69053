// Camera-raw photos: which names count, the native JPEG proxy, and the metadata fields taken from
// the exiftool keys of the raw metadata.
import { invoke } from '$framework';
import { parseMetadataDateToMs } from '$features/metadata/metadata-display.logic';

export const CAMERA_RAW_PLUGIN_ID = 'korvel.camera-raw';
export const CAMERA_RAW_EXTENSIONS = [
  'raw',
  'dng',
  'cr2',
  'cr3',
  'crw',
  'nef',
  'nrw',
  'arw',
  'srf',
  'sr2',
  'orf',
  'rw2',
  'raf',
  'pef',
  'ptx',
  'rwl',
  'srw',
  'x3f',
  'dcr',
  'kdc',
  '3fr',
  'fff',
  'iiq',
  'mef',
  'mrw',
  'erf',
  'mos',
  'bay',
];
export const CAMERA_RAW_MIME_TYPES = [
  'image/x-raw',
  'image/x-adobe-dng',
  'image/x-canon-cr2',
  'image/x-canon-cr3',
  'image/x-canon-crw',
  'image/x-nikon-nef',
  'image/x-nikon-nrw',
  'image/x-sony-arw',
  'image/x-sony-srf',
  'image/x-sony-sr2',
  'image/x-olympus-orf',
  'image/x-panasonic-rw2',
  'image/x-fuji-raf',
  'image/x-pentax-pef',
  'image/x-leica-rwl',
  'image/x-samsung-srw',
  'image/x-sigma-x3f',
  'image/x-kodak-dcr',
  'image/x-hasselblad-3fr',
  'image/x-phaseone-iiq',
  'image/x-mamiya-mef',
  'image/x-minolta-mrw',
  'image/x-epson-erf',
];

export function matchesCameraRawExtension(name: string): boolean {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return false;
  return CAMERA_RAW_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

export function resolveRawProxyPath(path: string): Promise<string> {
  return invoke<string>('get_or_create_raw_proxy_cmd', { path });
}

function first(raw: Record<string, unknown>, keys: string[]): unknown {
  for (const k of keys) {
    const v = raw[k];
    if (v !== null && v !== undefined && String(v).trim() !== '') return v;
  }
  return undefined;
}
const isNumeric = (v: unknown) => String(v).trim() !== '' && Number.isFinite(Number(v));

export function extractCameraRawMetadata(raw: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const w = first(raw, ['Width', 'ImageWidth', 'ExifImageWidth']);
  const h = first(raw, ['Height', 'ImageHeight', 'ExifImageHeight']);
  if (w !== undefined && h !== undefined) {
    out.width = Number(w);
    out.height = Number(h);
    if (isNumeric(w) && isNumeric(h)) out.dimensions = `${w} × ${h}`;
  }
  const make = first(raw, ['Make']);
  const model = first(raw, ['Model']);
  const camera = [make, model]
    .filter((v) => v !== undefined)
    .map(String)
    .join(' ');
  if (camera) out.camera = camera;
  const simple: Array<[string, string[]]> = [
    ['lens', ['LensModel', 'Lens']],
    ['exposureTime', ['ExposureTime', 'ShutterSpeed']],
    ['iso', ['ISO', 'ISOSpeedRatings']],
    ['whiteBalance', ['WhiteBalance']],
    ['colorTemperature', ['ColorTemperature']],
    ['flash', ['Flash']],
    ['meteringMode', ['MeteringMode']],
    ['exposureProgram', ['ExposureProgram']],
    ['software', ['Software', 'ProcessingSoftware']],
    ['description', ['ImageDescription', 'Description']],
  ];
  for (const [field, keys] of simple) {
    const v = first(raw, keys);
    if (v !== undefined) out[field] = String(v);
  }
  const aperture = first(raw, ['FNumber', 'Aperture']);
  if (aperture !== undefined) out.aperture = String(aperture).startsWith('f/') ? String(aperture) : `f/${aperture}`;
  const focal = first(raw, ['FocalLength']);
  if (focal !== undefined) out.focalLength = String(focal).endsWith('mm') ? String(focal) : `${focal}mm`;
  const captured = first(raw, ['DateTimeOriginal', 'CreateDate', 'DateTime']);
  if (captured !== undefined) {
    const ms = parseMetadataDateToMs(captured);
    if (ms !== null) out.captured = ms;
  }
  const lat = first(raw, ['GPSLatitude']);
  const lon = first(raw, ['GPSLongitude']);
  if (lat !== undefined && lon !== undefined) out.gpsCoordinates = `${lat}, ${lon}`;
  return out;
}

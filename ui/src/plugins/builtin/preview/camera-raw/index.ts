// Camera-raw photos: the native JPEG proxy in the image viewer, the image grid thumbnail (which
// makes its own proxy natively), and the camera fields of the exiftool metadata.
import type { KorvelPlugin, MetadataProvider, PreviewProvider } from '$plugins/host/types';
import {
  CAMERA_RAW_EXTENSIONS,
  CAMERA_RAW_MIME_TYPES,
  CAMERA_RAW_PLUGIN_ID,
  extractCameraRawMetadata,
  matchesCameraRawExtension,
} from './camera-raw.logic';
import { lazyComponent } from '$shared/ui/lazy-component';

export { CAMERA_RAW_EXTENSIONS, matchesCameraRawExtension };

const preview: PreviewProvider = {
  type: 'preview',
  id: 'korvel.camera-raw.preview',
  name: 'Camera RAW Preview',
  priority: 101,
  extensions: CAMERA_RAW_EXTENSIONS,
  mimeTypes: CAMERA_RAW_MIME_TYPES,
  canHandle: (file) => matchesCameraRawExtension(file.name),
  surface: lazyComponent(() => import('./CameraRawPreview.svelte')),
  thumbnail: lazyComponent(() => import('../image/ImageThumbnail.svelte')),
  destinations: { pageTab: true, embed: true },
  overridesDoubleClick: true,
  isEditable: () => false,
};

export const cameraRawMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: 'korvel.camera-raw.metadata',
  name: 'Camera RAW Metadata',
  priority: 50,
  extensions: CAMERA_RAW_EXTENSIONS,
  mimeTypes: CAMERA_RAW_MIME_TYPES,
  canHandle: (file) => matchesCameraRawExtension(file.name),
  columnPolicy: { autoVisible: 'when-dominant', defaultVisibleFields: ['camera', 'lens', 'captured', 'dimensions', 'iso'] },
  schema: {
    fields: [
      { key: 'dimensions', label: 'Dimensions', type: 'string', icon: 'carbon:fit-to-screen' },
      { key: 'camera', label: 'Camera', type: 'string', icon: 'carbon:camera' },
      { key: 'lens', label: 'Lens', type: 'string', icon: 'carbon:view' },
      { key: 'exposureTime', label: 'Exposure', type: 'string', icon: 'carbon:timer' },
      { key: 'aperture', label: 'Aperture', type: 'string', icon: 'mdi:camera-iris' },
      { key: 'iso', label: 'ISO', type: 'string', icon: 'carbon:meter' },
      { key: 'focalLength', label: 'Focal Length', type: 'string', icon: 'carbon:arrows-horizontal' },
      { key: 'captured', label: 'Captured', type: 'date', icon: 'carbon:calendar' },
      { key: 'whiteBalance', label: 'White Balance', type: 'string', icon: 'carbon:temperature' },
      { key: 'colorTemperature', label: 'Color Temperature', type: 'string', icon: 'carbon:temperature-hot' },
      { key: 'flash', label: 'Flash', type: 'string', icon: 'carbon:flash' },
      { key: 'meteringMode', label: 'Metering Mode', type: 'string', icon: 'carbon:meter-alt' },
      { key: 'exposureProgram', label: 'Exposure Program', type: 'string', icon: 'carbon:camera-action' },
      { key: 'gpsCoordinates', label: 'GPS', type: 'string', icon: 'carbon:location' },
      { key: 'software', label: 'Software', type: 'string', icon: 'carbon:application' },
      { key: 'description', label: 'Description', type: 'string', icon: 'carbon:document' },
    ],
  },
  extract: (_file, raw) => extractCameraRawMetadata(raw ?? {}),
};

export const cameraRawPlugin: KorvelPlugin = {
  id: CAMERA_RAW_PLUGIN_ID,
  name: 'Camera RAW',
  version: '1.0.0',
  icons: [
    'carbon:fit-to-screen',
    'carbon:camera',
    'carbon:view',
    'carbon:timer',
    'mdi:camera-iris',
    'carbon:meter',
    'carbon:arrows-horizontal',
    'carbon:calendar',
    'carbon:temperature',
    'carbon:temperature-hot',
    'carbon:flash',
    'carbon:meter-alt',
    'carbon:camera-action',
    'carbon:location',
    'carbon:application',
    'carbon:document',
  ],
  providers: [preview, cameraRawMetadataProvider],
};

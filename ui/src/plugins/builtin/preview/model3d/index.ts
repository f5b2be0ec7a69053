// 3D models: glTF/GLB (Draco meshes through the app's own decoder files), OBJ with MTL, STL, PLY,
// FBX, Collada and 3DS in a three.js scene with orbit controls. three.js loads with the viewer only.
import type { KorvelPlugin, PreviewProvider } from '$plugins/host/types';
import { MODEL_EXTENSIONS } from './model-url';
import { lazyComponent } from '$shared/ui/lazy-component';

export { MODEL_EXTENSIONS };

const preview: PreviewProvider = {
  type: 'preview',
  id: 'korvel.model3d.preview',
  name: '3D Model Preview',
  priority: 100,
  extensions: MODEL_EXTENSIONS,
  mimeTypes: [
    'model/gltf+json',
    'model/gltf-binary',
    'model/obj',
    'model/stl',
    'model/vnd.collada+xml',
    'application/x-ply',
    'application/x-3ds',
  ],
  categories: ['model'],
  surface: lazyComponent(() => import('./Model3DPreview.svelte')),
  thumbnail: lazyComponent(() => import('./Model3DThumbnail.svelte')),
  destinations: { pageTab: true, embed: true },
  overridesDoubleClick: true,
};

export const model3dPlugin: KorvelPlugin = {
  id: 'korvel.model3d',
  name: '3D Models',
  version: '1.0.0',
  icons: ['carbon:cube', 'carbon:grid', 'carbon:rotate', 'carbon:maximize'],
  providers: [preview],
};

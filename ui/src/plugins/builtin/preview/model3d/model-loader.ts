// Loading one model file into a three.js object, by its extension. Every resource a model names
// goes through one loading manager that keeps it inside the model's folder (see model-url.ts).
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { DRACOLoader } from 'three/examples/jsm/loaders/DRACOLoader.js';
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js';
import { MTLLoader } from 'three/examples/jsm/loaders/MTLLoader.js';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { PLYLoader } from 'three/examples/jsm/loaders/PLYLoader.js';
import { FBXLoader } from 'three/examples/jsm/loaders/FBXLoader.js';
import { ColladaLoader } from 'three/examples/jsm/loaders/ColladaLoader.js';
import { TDSLoader } from 'three/examples/jsm/loaders/TDSLoader.js';
import { MODEL_EXTENSIONS, REFUSED_RESOURCE_URL, modelBasePath, modelExtension, mtlUrlFor, resolveModelResourceUrl } from './model-url';

export interface LoadedModel {
  object: THREE.Object3D;
  animations: THREE.AnimationClip[];
}

/** The Draco decoder files, served from the app's own assets (static/draco). */
export const DRACO_ASSET_DIR = '/draco/';

/**
 * The Draco loader whose worker is the app's own same-origin script: the page's script policy does
 * not admit the blob worker the stock loader builds.
 */
export class AssetDracoLoader extends DRACOLoader {
  constructor(manager?: THREE.LoadingManager) {
    super(manager);
    this.setDecoderConfig({ type: 'wasm' });
  }
  // The stock loader's private step that makes the worker; replaced here.
  _initDecoder(): Promise<void> {
    const self = this as unknown as {
      decoderPending: Promise<void> | null;
      decoderConfig: Record<string, unknown>;
      workerSourceURL: string;
    };
    if (self.decoderPending) return self.decoderPending;
    self.decoderPending = fetch(`${DRACO_ASSET_DIR}draco_decoder.wasm`)
      .then((r) => {
        if (!r.ok) throw new Error(`Draco decoder could not be loaded (${r.status})`);
        return r.arrayBuffer();
      })
      .then((wasm) => {
        self.decoderConfig.wasmBinary = wasm;
        self.workerSourceURL = `${DRACO_ASSET_DIR}draco-worker.js`;
      });
    return self.decoderPending;
  }
}

let draco: AssetDracoLoader | null = null;
function dracoLoader(): AssetDracoLoader {
  if (!draco) draco = new AssetDracoLoader();
  return draco;
}

function defaultMaterial(): THREE.MeshStandardMaterial {
  return new THREE.MeshStandardMaterial({ color: 0x808080, metalness: 0.3, roughness: 0.6, flatShading: false });
}
function meshOf(geometry: THREE.BufferGeometry): THREE.Mesh {
  geometry.computeVertexNormals();
  const mesh = new THREE.Mesh(geometry, defaultMaterial());
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  return mesh;
}

function managerFor(base: string): THREE.LoadingManager {
  const manager = new THREE.LoadingManager();
  manager.setURLModifier((url) => {
    const resolved = resolveModelResourceUrl(url, base);
    if (resolved === REFUSED_RESOURCE_URL) console.warn(`Model resource refused (outside the model's folder): ${url}`);
    return resolved;
  });
  return manager;
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  const target = (err as { target?: { status?: number; statusText?: string } })?.target;
  if (target && typeof target.status === 'number')
    return `Failed to load model (${target.status}${target.statusText ? ` ${target.statusText}` : ''})`;
  return 'Failed to load model';
}

export async function loadModel(url: string, fileName: string): Promise<LoadedModel> {
  const ext = modelExtension(fileName);
  if (!MODEL_EXTENSIONS.includes(ext)) throw new Error(`Unsupported 3D model format: ${ext}`);
  const base = modelBasePath(url);
  const manager = managerFor(base);
  try {
    switch (ext) {
      case 'gltf':
      case 'glb': {
        const loader = new GLTFLoader(manager);
        loader.setResourcePath(base);
        loader.setDRACOLoader(dracoLoader());
        const gltf = await loader.loadAsync(url);
        return { object: gltf.scene, animations: gltf.animations ?? [] };
      }
      case 'obj': {
        const loader = new OBJLoader(manager);
        try {
          const mtl = new MTLLoader(manager);
          mtl.setResourcePath(base);
          const materials = await mtl.loadAsync(mtlUrlFor(url));
          materials.preload();
          loader.setMaterials(materials);
        } catch {
          // no material file, or a broken one: the loader's own materials
        }
        const object = await loader.loadAsync(url);
        return { object, animations: [] };
      }
      case 'stl':
        return { object: meshOf(await new STLLoader(manager).loadAsync(url)), animations: [] };
      case 'ply':
        return { object: meshOf(await new PLYLoader(manager).loadAsync(url)), animations: [] };
      case 'fbx': {
        const loader = new FBXLoader(manager);
        loader.setResourcePath(base);
        const object = await loader.loadAsync(url);
        return { object, animations: object.animations ?? [] };
      }
      case 'dae': {
        const loader = new ColladaLoader(manager);
        loader.setResourcePath(base);
        const result = await loader.loadAsync(url);
        if (!result || !result.scene) throw new Error('Failed to load Collada model');
        return { object: result.scene, animations: result.scene.animations ?? [] };
      }
      case '3ds': {
        const loader = new TDSLoader(manager);
        loader.setResourcePath(base);
        return { object: await loader.loadAsync(url), animations: [] };
      }
    }
  } catch (err) {
    throw new Error(errorText(err));
  }
  throw new Error(`Unsupported 3D model format: ${ext}`);
}

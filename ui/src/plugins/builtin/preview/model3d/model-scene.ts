// The 3D scene of the viewer: camera, lights, the infinite grid, orbit controls, the loaded model
// with its animations, and the view modes.
import { errorText } from '$framework/errors';
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { computeModelStats, normalizeObject, type ModelStats } from './model-stats';
import { loadModel } from './model-loader';

export type ModelViewMode = 'default' | 'wireframe' | 'normals';
export const VIEW_MODES: ModelViewMode[] = ['default', 'wireframe', 'normals'];
export function nextViewMode(m: ModelViewMode): ModelViewMode {
  return VIEW_MODES[(VIEW_MODES.indexOf(m) + 1) % VIEW_MODES.length];
}

/** A ground grid drawn by a shader on a large plane, fading out with distance from the camera. */
function infiniteGrid(cell = 0.5, section = 2, cellColor = '#444', sectionColor = '#666', fade = 25): THREE.Mesh {
  const material = new THREE.ShaderMaterial({
    side: THREE.DoubleSide,
    transparent: true,
    depthWrite: false,
    uniforms: {
      uCell: { value: cell },
      uSection: { value: section },
      uCellColor: { value: new THREE.Color(cellColor) },
      uSectionColor: { value: new THREE.Color(sectionColor) },
      uFade: { value: fade },
    },
    vertexShader: `
      varying vec3 vWorld;
      void main() {
        vec4 w = modelMatrix * vec4(position, 1.0);
        vWorld = w.xyz;
        gl_Position = projectionMatrix * viewMatrix * w;
      }`,
    fragmentShader: `
      uniform float uCell; uniform float uSection; uniform vec3 uCellColor; uniform vec3 uSectionColor; uniform float uFade;
      varying vec3 vWorld;
      float line(float size) {
        vec2 c = vWorld.xz / size;
        vec2 g = abs(fract(c - 0.5) - 0.5) / fwidth(c);
        return 1.0 - min(min(g.x, g.y), 1.0);
      }
      void main() {
        float d = distance(cameraPosition.xz, vWorld.xz);
        float fade = 1.0 - clamp(d / uFade, 0.0, 1.0);
        float c = line(uCell);
        float s = line(uSection);
        vec3 col = mix(uCellColor, uSectionColor, s);
        float a = max(c, s) * fade;
        if (a <= 0.001) discard;
        gl_FragColor = vec4(col, a);
      }`,
  });
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(200, 200).rotateX(-Math.PI / 2), material);
  mesh.position.y = -1;
  mesh.frustumCulled = false;
  return mesh;
}

export interface ModelSceneCallbacks {
  onLoaded?(): void;
  onError?(message: string): void;
  onStats?(stats: ModelStats): void;
}

export class ModelSceneController {
  readonly renderer: THREE.WebGLRenderer;
  readonly scene = new THREE.Scene();
  readonly camera = new THREE.PerspectiveCamera(50, 1, 0.01, 1000);
  readonly controls: OrbitControls | null;
  readonly grid = infiniteGrid();
  #model: THREE.Object3D | null = null;
  #mixer: THREE.AnimationMixer | null = null;
  #clock = new THREE.Clock();
  #frame = 0;
  #loadToken = 0;
  #viewMode: ModelViewMode = 'default';
  #originals = new Map<THREE.Mesh, THREE.Material | THREE.Material[]>();
  #normals = new THREE.MeshNormalMaterial();
  #resize: ResizeObserver | null = null;

  constructor(
    readonly canvas: HTMLCanvasElement,
    withControls: boolean,
    readonly callbacks: ModelSceneCallbacks = {},
  ) {
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
    this.renderer.shadowMap.enabled = true;
    this.scene.background = new THREE.Color(0x171717);
    this.camera.position.set(3, 2, 3);
    this.camera.lookAt(0, 0, 0);
    this.scene.add(new THREE.AmbientLight(0xffffff, 0.4));
    const key = new THREE.DirectionalLight(0xffffff, 1);
    key.position.set(5, 10, 7);
    key.castShadow = true;
    key.shadow.mapSize.set(1024, 1024);
    this.scene.add(key);
    const fill = new THREE.DirectionalLight(0xffffff, 0.5);
    fill.position.set(-5, 5, -5);
    this.scene.add(fill);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x444444, 0.4));
    this.scene.add(this.grid);
    this.controls = withControls ? new OrbitControls(this.camera, canvas) : null;
    if (this.controls) {
      this.controls.enableDamping = true;
      this.controls.dampingFactor = 0.1;
      this.controls.autoRotateSpeed = 1;
      this.controls.minDistance = 0.5;
      this.controls.maxDistance = 20;
      this.controls.addEventListener('change', () => this.render());
    }
    this.#resize = new ResizeObserver(() => this.#fit());
    this.#resize.observe(canvas.parentElement ?? canvas);
    this.#fit();
    this.#loop();
  }

  #fit(): void {
    const host = this.canvas.parentElement ?? this.canvas;
    const w = Math.max(1, host.clientWidth);
    const h = Math.max(1, host.clientHeight);
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.render();
  }
  #loop = (): void => {
    this.#frame = requestAnimationFrame(this.#loop);
    const dt = this.#clock.getDelta();
    this.#mixer?.update(dt);
    this.controls?.update();
    this.render();
  };
  /** Draws one frame now: every change draws at once, so the scene does not wait for the frame clock. */
  render(): void {
    this.renderer.render(this.scene, this.camera);
  }

  setGrid(on: boolean): void {
    this.grid.visible = on;
    this.render();
  }
  setAutoRotate(on: boolean): void {
    if (this.controls) this.controls.autoRotate = on;
  }
  setViewMode(mode: ModelViewMode): void {
    this.#viewMode = mode;
    this.#model?.traverse((o) => {
      const mesh = o as THREE.Mesh;
      if (!mesh.isMesh) return;
      if (!this.#originals.has(mesh)) this.#originals.set(mesh, mesh.material);
      const own = this.#originals.get(mesh)!;
      if (mode === 'normals') {
        mesh.material = this.#normals;
        return;
      }
      mesh.material = own;
      for (const m of Array.isArray(own) ? own : [own])
        if ('wireframe' in m) (m as THREE.MeshBasicMaterial).wireframe = mode === 'wireframe';
    });
    this.render();
  }

  #dropModel(): void {
    this.#mixer?.stopAllAction();
    this.#mixer = null;
    if (this.#model) {
      this.scene.remove(this.#model);
      this.#model.traverse((o) => {
        const mesh = o as THREE.Mesh;
        if (mesh.isMesh) mesh.geometry?.dispose();
      });
    }
    this.#model = null;
    this.#originals.clear();
  }

  async load(url: string, fileName: string): Promise<void> {
    const token = ++this.#loadToken;
    this.#dropModel();
    try {
      const { object, animations } = await loadModel(url, fileName);
      if (token !== this.#loadToken) return;
      this.callbacks.onStats?.(computeModelStats(object, animations.length));
      normalizeObject(object, 2);
      this.#model = object;
      this.scene.add(object);
      if (animations.length > 0) {
        this.#mixer = new THREE.AnimationMixer(object);
        for (const clip of animations) this.#mixer.clipAction(clip).play();
      }
      if (this.#viewMode !== 'default') this.setViewMode(this.#viewMode);
      this.controls?.update();
      this.render();
      this.callbacks.onLoaded?.();
    } catch (err) {
      if (token !== this.#loadToken) return;
      this.callbacks.onError?.(errorText(err));
    }
  }

  destroy(): void {
    this.#loadToken++;
    cancelAnimationFrame(this.#frame);
    this.#resize?.disconnect();
    this.#dropModel();
    this.controls?.dispose();
    this.renderer.dispose();
  }
}

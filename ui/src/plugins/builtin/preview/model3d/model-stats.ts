// The numbers the viewer shows of a model, taken before it is normalised; and normalising itself.
import * as THREE from 'three';

export interface ModelStats {
  vertices: number;
  triangles: number;
  meshes: number;
  animations: number;
  dimensions: { x: number; y: number; z: number };
}

export function computeModelStats(object: THREE.Object3D, animations: number): ModelStats {
  let vertices = 0;
  let triangles = 0;
  let meshes = 0;
  object.updateMatrixWorld(true);
  object.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh || !mesh.geometry) return;
    meshes += 1;
    const pos = mesh.geometry.getAttribute('position');
    const count = pos ? pos.count : 0;
    vertices += count;
    triangles += mesh.geometry.index ? Math.floor(mesh.geometry.index.count / 3) : Math.floor(count / 3);
  });
  const box = new THREE.Box3().setFromObject(object);
  const size = box.isEmpty() ? new THREE.Vector3() : box.getSize(new THREE.Vector3());
  return { vertices, triangles, meshes, animations, dimensions: { x: size.x, y: size.y, z: size.z } };
}

/** Centres the object's bounding box on the origin and scales its largest side to `target`. */
export function normalizeObject(object: THREE.Object3D, target = 2): void {
  object.updateMatrixWorld(true);
  const box = new THREE.Box3().setFromObject(object);
  if (box.isEmpty()) return;
  const size = box.getSize(new THREE.Vector3());
  const largest = Math.max(size.x, size.y, size.z);
  const scale = largest > 0 ? target / largest : 1;
  object.scale.multiplyScalar(scale);
  object.updateMatrixWorld(true);
  const centre = new THREE.Box3().setFromObject(object).getCenter(new THREE.Vector3());
  object.position.sub(centre);
  object.updateMatrixWorld(true);
}

export function formatModelSize(d: { x: number; y: number; z: number }): string {
  return `${d.x.toFixed(2)} × ${d.y.toFixed(2)} × ${d.z.toFixed(2)}`;
}

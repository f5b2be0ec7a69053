import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { REFUSED_RESOURCE_URL, modelBasePath, mtlUrlFor, resolveModelResourceUrl } from './model-url';
import { computeModelStats, normalizeObject } from './model-stats';
import { loadModel } from './model-loader';
import { nextViewMode, type ModelViewMode } from './model-scene';

const base = 'korvel-file://localhost/t0k/home/u/Models/';

describe('model resources', () => {
  it('cuts the base path at the last separator of any kind', () => {
    expect(modelBasePath(`${base}cube.obj`)).toBe(base);
    expect(modelBasePath('korvel-file://localhost/C%3A%5CModels%5Ccube.obj')).toBe('korvel-file://localhost/C%3A%5CModels%5C');
    expect(modelBasePath('korvel-file://x/a%2Fb%2Fc.glb')).toBe('korvel-file://x/a%2Fb%2F');
    expect(mtlUrlFor(`${base}Cube.OBJ`)).toBe(`${base}Cube.mtl`);
  });

  it('keeps references inside the model folder and refuses the rest', () => {
    const cases: Array<[string, string]> = [
      ['wood.png', `${base}wood.png`],
      ['.\\textures\\wood grain.png', `${base}textures/wood%20grain.png`],
      ['./tex/a#1.jpg', `${base}tex/a%231.jpg`],
      [`${base}tex/b.png`, `${base}tex/b.png`],
      ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
      ['blob:korvel://app/1234', 'blob:korvel://app/1234'],
      ['https://example.com/t.png', REFUSED_RESOURCE_URL],
      ['http://127.0.0.1:9/t.png', REFUSED_RESOURCE_URL],
      ['//example.com/t.png', REFUSED_RESOURCE_URL],
      ['../secret.png', REFUSED_RESOURCE_URL],
      ['tex/%2E%2E/x.png', REFUSED_RESOURCE_URL],
      [`${base}../x.png`, REFUSED_RESOURCE_URL],
      ['/etc/passwd', REFUSED_RESOURCE_URL],
      ['korvel-file://localhost/t0k/etc/passwd', REFUSED_RESOURCE_URL],
      ['file:///etc/passwd', REFUSED_RESOURCE_URL],
    ];
    for (const [ref, want] of cases) expect([ref, resolveModelResourceUrl(ref, base)]).toEqual([ref, want]);
  });

  it('fails unsupported formats with their extension', async () => {
    await expect(loadModel(`${base}scene.blend`, 'scene.blend')).rejects.toThrow('Unsupported 3D model format: blend');
  });
});

describe('model statistics and normalising', () => {
  it('counts before normalising and scales the largest side to 2', () => {
    const group = new THREE.Group();
    const box = new THREE.Mesh(new THREE.BoxGeometry(500, 100, 50));
    box.position.set(1000, 0, 0);
    group.add(box);
    group.add(
      new THREE.Mesh(new THREE.BufferGeometry().setAttribute('position', new THREE.Float32BufferAttribute(new Array(9).fill(0), 3))),
    );
    const stats = computeModelStats(group, 1);
    expect(stats).toMatchObject({ meshes: 2, vertices: 24 + 3, triangles: 12 + 1, animations: 1 });
    expect(stats.dimensions.x).toBeCloseTo(1250);
    normalizeObject(group, 2);
    const after = new THREE.Box3().setFromObject(group);
    const size = after.getSize(new THREE.Vector3());
    expect(Math.max(size.x, size.y, size.z)).toBeCloseTo(2);
    const centre = after.getCenter(new THREE.Vector3());
    expect(centre.length()).toBeCloseTo(0);
  });

  it('cycles the view modes back to default after three presses', () => {
    let m: ModelViewMode = 'default';
    const seen = [];
    for (let i = 0; i < 3; i++) seen.push((m = nextViewMode(m)));
    expect(seen).toEqual(['wireframe', 'normals', 'default']);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, flush } from '../../app/testing/fake-native';
import { LocationsStore } from './locations.svelte';

let native: FakeNative;
let asked = 0;
let answer: (() => void) | undefined;

beforeEach(() => {
  asked = 0;
  native = new FakeNative().install();
  native.on('get_drives_cmd', () => {
    asked++;
    return new Promise((resolve) => (answer = () => resolve([{ path: '/', label: 'Root', ejectable: false, drive_type: 'internal' }])));
  });
  native.on('get_cloud_locations_cmd', () => []);
});
afterEach(() => native.uninstall());

describe('the drive and cloud lists', () => {
  it('a first load joins the reload under way without another round, and asks nothing once loaded', async () => {
    const store = new LocationsStore();
    void store.reload();
    let first = false;
    void store.loadedOnce().then(() => (first = true));
    await flush();
    answer?.();
    await flush();
    expect(first).toBe(true);
    expect(asked).toBe(1);
    expect(store.drives.map((d) => d.label)).toEqual(['Root']);
    await store.loadedOnce();
    expect(asked).toBe(1);
    // A reload asked while one runs runs once more, so that it sees what changed meanwhile.
    const again = store.reload();
    void store.reload();
    await flush();
    answer?.();
    await flush();
    answer?.();
    await again;
    expect(asked).toBe(3);
  });
});

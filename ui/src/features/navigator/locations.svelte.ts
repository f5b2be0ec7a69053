// The records of the drive and cloud lists, and the window's copy of them with one reload in flight.
import { invoke } from '$framework';

export interface DriveInfo {
  path: string;
  label: string;
  ejectable: boolean;
  drive_type: 'internal' | 'network' | 'external' | 'disk_image' | string;
  network_target?: string;
}

export interface CloudLocationInfo {
  path: string;
  label: string;
  provider?: string;
  status: string;
  source: string;
}

export class LocationsStore {
  drives = $state.raw<DriveInfo[]>([]);
  cloudLocations = $state.raw<CloudLocationInfo[]>([]);
  /** Whether a reload has finished once. */
  loaded = false;
  #inFlight: Promise<void> | null = null;
  #again = false;

  /** Reloads both lists; a reload asked for while one runs runs once more after it. */
  reload(): Promise<void> {
    if (this.#inFlight) {
      this.#again = true;
      return this.#inFlight;
    }
    const run = async () => {
      do {
        this.#again = false;
        const [drives, clouds] = await Promise.all([
          invoke<DriveInfo[]>('get_drives_cmd').catch(() => [] as DriveInfo[]),
          invoke<CloudLocationInfo[]>('get_cloud_locations_cmd').catch(() => [] as CloudLocationInfo[]),
        ]);
        this.drives = Array.isArray(drives) ? drives : [];
        this.cloudLocations = Array.isArray(clouds) ? clouds : [];
      } while (this.#again);
      this.loaded = true;
    };
    this.#inFlight = run().finally(() => (this.#inFlight = null));
    return this.#inFlight;
  }

  /** Resolves once the lists have been loaded once: joins a reload under way without asking for one more. */
  loadedOnce(): Promise<void> {
    if (this.#inFlight) return this.#inFlight;
    return this.loaded ? Promise.resolve() : this.reload();
  }
}

let store: LocationsStore | null = null;
export function getLocationsStore(): LocationsStore {
  if (!store) store = new LocationsStore();
  return store;
}

// Which operating system the window runs on, asked once of the framework's OS information service.
import { bridge, os } from '$framework';

export type AppPlatform = 'macos' | 'windows' | 'linux';

let cached: Promise<AppPlatform> | null = null;
let resolved: AppPlatform | null = null;

function fromOsName(name: unknown): AppPlatform {
  if (name === 'macos' || name === 'ios') return 'macos';
  if (name === 'windows') return 'windows';
  return 'linux';
}

/** The browser's own hints: its platform text, then its user agent; Linux otherwise. */
export function platformFromBrowser(): AppPlatform {
  if (typeof navigator === 'undefined') return 'linux';
  const platform = (navigator.platform ?? '').toUpperCase();
  if (platform.includes('MAC')) return 'macos';
  if (platform.includes('WIN')) return 'windows';
  const agent = (navigator.userAgent ?? '').toLowerCase();
  if (agent.includes('mac')) return 'macos';
  if (agent.includes('win')) return 'windows';
  return 'linux';
}

export function getAppPlatform(): Promise<AppPlatform> {
  if (!cached) {
    cached = (async () => {
      let platform: AppPlatform;
      try {
        if (!bridge()) throw new Error('outside the desktop shell');
        platform = fromOsName(await os.platform());
      } catch {
        platform = platformFromBrowser();
      }
      resolved = platform;
      return platform;
    })();
  }
  return cached;
}

/** The platform as known now: the service's answer once it came, the browser's hint before. */
export function currentPlatform(): AppPlatform {
  return resolved ?? platformFromBrowser();
}

export const isMacOS = () => currentPlatform() === 'macos';
export const isWindows = () => currentPlatform() === 'windows';
export const isLinux = () => currentPlatform() === 'linux';
/** The platforms whose windows draw their own controls. */
export const isWindowsOrLinux = () => currentPlatform() !== 'macos';

/** Forgets the cached answer (tests). */
export function resetAppPlatformForTests(): void {
  cached = null;
  resolved = null;
}

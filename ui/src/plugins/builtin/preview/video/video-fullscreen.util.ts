// Native full screen of the player's frame, through the standard request and the vendor-prefixed
// ones, with the video element's own presentation as the last resort.
type AnyDoc = Document & {
  webkitFullscreenElement?: Element | null;
  webkitExitFullscreen?: () => Promise<void> | void;
  webkitCancelFullScreen?: () => void;
};
type AnyEl = HTMLElement & { webkitRequestFullscreen?: () => Promise<void> | void; webkitRequestFullScreen?: () => void };
type AnyVideo = HTMLVideoElement & {
  webkitEnterFullscreen?: () => void;
  webkitExitFullscreen?: () => void;
  webkitDisplayingFullscreen?: boolean;
};

export function getFullscreenElement(doc: Document = document): Element | null {
  const d = doc as AnyDoc;
  return d.fullscreenElement ?? d.webkitFullscreenElement ?? null;
}
export function isElementFullscreen(el: Element | null | undefined, doc: Document = document): boolean {
  const f = getFullscreenElement(doc);
  return !!el && !!f && (f === el || el.contains(f));
}
export function isWebkitVideoFullscreen(video: HTMLVideoElement | null | undefined): boolean {
  return !!(video as AnyVideo | null)?.webkitDisplayingFullscreen;
}
export function isVideoNativeFullscreen(frame: HTMLElement | null | undefined, video: HTMLVideoElement | null | undefined): boolean {
  return isElementFullscreen(frame) || isElementFullscreen(video) || isWebkitVideoFullscreen(video);
}

async function tryRequest(el: AnyEl | null | undefined): Promise<boolean> {
  if (!el) return false;
  for (const fn of [el.requestFullscreen, el.webkitRequestFullscreen, el.webkitRequestFullScreen]) {
    if (typeof fn !== 'function') continue;
    try {
      await fn.call(el);
      return true;
    } catch {
      // try the next form
    }
  }
  return false;
}
export async function enterVideoNativeFullscreen(
  frame: HTMLElement | null | undefined,
  video: HTMLVideoElement | null | undefined,
): Promise<void> {
  if (await tryRequest(frame as AnyEl)) return;
  if (await tryRequest(video as AnyEl)) return;
  try {
    (video as AnyVideo | null)?.webkitEnterFullscreen?.();
  } catch {
    // the state is re-read by the caller
  }
}
export async function exitVideoNativeFullscreen(
  video: HTMLVideoElement | null | undefined,
  leaveWindow?: () => Promise<void> | void,
): Promise<void> {
  const d = document as AnyDoc;
  try {
    if (getFullscreenElement(d)) {
      if (typeof d.exitFullscreen === 'function') await d.exitFullscreen();
      else if (typeof d.webkitExitFullscreen === 'function') await d.webkitExitFullscreen();
      else d.webkitCancelFullScreen?.();
      return;
    }
    if (isWebkitVideoFullscreen(video)) return void (video as AnyVideo).webkitExitFullscreen?.();
    await leaveWindow?.();
  } catch {
    // the state is re-read by the caller
  }
}

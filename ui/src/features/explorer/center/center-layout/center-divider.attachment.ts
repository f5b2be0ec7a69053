// The draggable divider between the two subtrees of a branch. Moves update a transient ratio once per
// animation frame; the ratio is committed on release (or set to the middle on double click).

import type { Attachment } from 'svelte/attachments';
import type { CenterBranchDirection } from './center-layout.logic';
import { clampCenterRatioToMinimums, type CenterNodeMinimumSize } from './center-layout-view.logic';

export interface CenterDividerOptions {
  direction: CenterBranchDirection;
  /** The branch element whose box the ratio is measured against. */
  branch: () => HTMLElement | null;
  minimums: () => { first: CenterNodeMinimumSize; second: CenterNodeMinimumSize };
  onPreview: (ratio: number) => void;
  onCommit: (ratio: number) => void;
}

export function limitRatio(options: CenterDividerOptions, ratio: number, available: number): number {
  const { first, second } = options.minimums();
  const horizontal = options.direction === 'horizontal';
  return clampCenterRatioToMinimums(ratio, available, horizontal ? first.width : first.height, horizontal ? second.width : second.height);
}

export function centerDivider(options: CenterDividerOptions): Attachment<HTMLElement> {
  return (handle) => {
    let pointerId: number | null = null;
    let latest: { x: number; y: number } | null = null;
    let ratio: number | null = null;
    let frame: number | null = null;
    let restore: (() => void) | null = null;

    const measure = () => {
      const branch = options.branch();
      if (!branch || !latest) return;
      const box = branch.getBoundingClientRect();
      const horizontal = options.direction === 'horizontal';
      const size = horizontal ? box.width : box.height;
      const offset = horizontal ? latest.x - box.left : latest.y - box.top;
      ratio = limitRatio(options, size > 0 ? offset / size : 0.5, size);
      options.onPreview(ratio);
    };

    const runPending = () => {
      if (frame !== null) {
        cancelAnimationFrame(frame);
        frame = null;
        measure();
      }
    };

    const release = () => {
      if (pointerId !== null && handle.hasPointerCapture?.(pointerId)) handle.releasePointerCapture(pointerId);
      pointerId = null;
      restore?.();
      restore = null;
    };

    const onDown = (event: PointerEvent) => {
      if (event.button !== 0) return;
      event.preventDefault();
      pointerId = event.pointerId;
      handle.setPointerCapture?.(event.pointerId);
      latest = null;
      ratio = null;
      const root = document.documentElement;
      const previous = { cursor: root.style.cursor, select: root.style.userSelect };
      root.style.cursor = options.direction === 'horizontal' ? 'col-resize' : 'row-resize';
      root.style.userSelect = 'none';
      restore = () => {
        root.style.cursor = previous.cursor;
        root.style.userSelect = previous.select;
      };
    };

    const onMove = (event: PointerEvent) => {
      if (pointerId === null || event.pointerId !== pointerId) return;
      latest = { x: event.clientX, y: event.clientY };
      if (frame === null) {
        frame = requestAnimationFrame(() => {
          frame = null;
          measure();
        });
      }
    };

    const onUp = (event: PointerEvent) => {
      if (pointerId === null || event.pointerId !== pointerId) return;
      runPending();
      const committed = ratio;
      release();
      if (committed !== null) options.onCommit(committed);
    };

    const onDoubleClick = () => {
      const branch = options.branch();
      const box = branch?.getBoundingClientRect();
      const size = box ? (options.direction === 'horizontal' ? box.width : box.height) : 0;
      options.onCommit(limitRatio(options, 0.5, size));
    };

    handle.addEventListener('pointerdown', onDown);
    handle.addEventListener('pointermove', onMove);
    handle.addEventListener('pointerup', onUp);
    handle.addEventListener('pointercancel', onUp);
    handle.addEventListener('dblclick', onDoubleClick);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      release();
      handle.removeEventListener('pointerdown', onDown);
      handle.removeEventListener('pointermove', onMove);
      handle.removeEventListener('pointerup', onUp);
      handle.removeEventListener('pointercancel', onUp);
      handle.removeEventListener('dblclick', onDoubleClick);
    };
  };
}

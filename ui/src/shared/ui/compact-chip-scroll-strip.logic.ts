// Where a one-line chip strip can scroll and where its arrow buttons and focus moves take it.

export interface ChipSpan {
  left: number;
  width: number;
}

export function maxScrollOffset(scrollWidth: number, clientWidth: number): number {
  return Math.max(0, scrollWidth - clientWidth);
}

export function chipOverflow(scrollLeft: number, scrollWidth: number, clientWidth: number): { left: boolean; right: boolean } {
  return { left: scrollLeft > 0, right: scrollLeft < maxScrollOffset(scrollWidth, clientWidth) - 1 };
}

const clamp = (n: number, max: number) => Math.min(max, Math.max(0, n));

/** The first chip more than 2 px right of the offset; the end when there is none. */
export function nextChipOffset(chips: ChipSpan[], scrollLeft: number, max: number): number {
  const next = chips.find((c) => c.left > scrollLeft + 2);
  return next ? clamp(next.left, max) : max;
}

/** The last chip more than 2 px left of the offset; the start when there is none. */
export function previousChipOffset(chips: ChipSpan[], scrollLeft: number, max: number): number {
  const prev = [...chips].reverse().find((c) => c.left < scrollLeft - 2);
  return prev ? clamp(prev.left, max) : 0;
}

/** The offset that brings a focused chip into view, or nothing when it is fully visible. */
export function revealChipOffset(chip: ChipSpan, scrollLeft: number, clientWidth: number): number | undefined {
  if (chip.left < scrollLeft) return chip.left;
  if (chip.left + chip.width > scrollLeft + clientWidth) return chip.left + chip.width - clientWidth;
  return undefined;
}

/** During a drag: 12 px towards an edge the pointer is within 40 px of, else nothing. */
export function edgeAutoScrollDelta(pointerX: number, stripLeft: number, stripRight: number): number {
  if (pointerX <= stripLeft + 40) return -12;
  if (pointerX >= stripRight - 40) return 12;
  return 0;
}

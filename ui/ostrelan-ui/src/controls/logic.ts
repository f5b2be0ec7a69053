// Pure rules of the form controls, kept apart from their components.

/** Reads committed number text: not a number becomes `min` (0 without one); the result is clamped. */
export function parseNumberInput(text: string, min?: number, max?: number): number {
  const trimmed = text.trim();
  const parsed = trimmed === '' ? NaN : Number(trimmed);
  const value = Number.isFinite(parsed) ? parsed : (min ?? 0);
  return clamp(value, min, max);
}

export function clamp(value: number, min?: number, max?: number): number {
  let v = value;
  if (min !== undefined && v < min) v = min;
  if (max !== undefined && v > max) v = max;
  return v;
}

/** Adds `delta` steps without floating-point drift (0.1 + 0.2 stays 0.3). */
export function stepNumber(value: number, step: number, direction: 1 | -1, min?: number, max?: number): number {
  const decimals = Math.max(decimalsOf(value), decimalsOf(step));
  const next = Number((value + direction * step).toFixed(decimals));
  return clamp(next, min, max);
}

function decimalsOf(n: number): number {
  const s = String(n);
  const at = s.indexOf('.');
  return at < 0 ? 0 : s.length - at - 1;
}

export interface StatusState {
  key: string;
  label: string;
  icon?: string;
  color?: string;
}

/**
 * The next key of a multi-state checkbox: unknown → the first state; with Command/Control the next
 * state (wrapping); otherwise the last state, or from the last back to the first.
 */
export function advanceStatus(current: string | null | undefined, states: readonly StatusState[], modifier: boolean): string | null {
  if (states.length === 0) return null;
  const at = states.findIndex((s) => s.key === current);
  if (at < 0) return states[0].key;
  if (modifier) return states[(at + 1) % states.length].key;
  return at === states.length - 1 ? states[0].key : states[states.length - 1].key;
}

/**
 * The next index among items that can be chosen, moving by `direction` with wrap-around; with no
 * current index, forward starts at the first and backward at the last. -1 when none can be chosen.
 */
export function nextChoosable(count: number, current: number, direction: 1 | -1, canChoose: (i: number) => boolean): number {
  if (count === 0) return -1;
  let i = current;
  for (let n = 0; n < count; n++) {
    if (i < 0 || i >= count) i = direction === 1 ? 0 : count - 1;
    else i = (i + direction + count) % count;
    if (canChoose(i)) return i;
  }
  return -1;
}

export interface SliderTick {
  value: number;
  label?: string;
}

/** The tick a value is shown at: its own, or the nearest (the first of equals). */
export function tickIndexFor(value: number, ticks: readonly SliderTick[]): number {
  if (ticks.length === 0) return -1;
  const exact = ticks.findIndex((t) => t.value === value);
  if (exact >= 0) return exact;
  let best = 0;
  for (let i = 1; i < ticks.length; i++) {
    if (Math.abs(ticks[i].value - value) < Math.abs(ticks[best].value - value)) best = i;
  }
  return best;
}

/** How a star is drawn for a shown rating. */
export function starFill(star: number, shown: number, allowHalf: boolean): 'filled' | 'half' | 'outline' {
  if (star <= shown) return 'filled';
  if (allowHalf && star - 0.5 <= shown) return 'half';
  return 'outline';
}

/** The rating a click reports: the star's value (− 0.5 in its left half with halves); the current rating clears. */
export function ratingForClick(star: number, leftHalf: boolean, allowHalf: boolean, current: number): number {
  const value = allowHalf && leftHalf ? star - 0.5 : star;
  return value === current ? 0 : value;
}

export function ratingForKey(key: string, current: number, max: number, allowHalf: boolean): number | null {
  const step = allowHalf ? 0.5 : 1;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowUp':
      return Math.min(max, current + step);
    case 'ArrowLeft':
    case 'ArrowDown':
      return Math.max(0, current - step);
    case 'Home':
      return 0;
    case 'End':
      return max;
    default:
      return null;
  }
}

/** Splits a key-combination text into display caps. */
export function keyCaps(keys: string, mac: boolean): string[] {
  const MAC: Record<string, string> = {
    mod: '⌘',
    ctrl: '⌃',
    alt: '⌥',
    shift: '⇧',
    enter: '↩',
    backspace: '⌫',
    delete: '⌦',
    escape: 'Esc',
    tab: '⇥',
    space: '␣',
    up: '↑',
    down: '↓',
    left: '←',
    right: '→',
  };
  const OTHER: Record<string, string> = {
    mod: 'Ctrl',
    ctrl: 'Ctrl',
    alt: 'Alt',
    shift: 'Shift',
    enter: 'Enter',
    backspace: 'Backspace',
    delete: 'Del',
    escape: 'Esc',
    tab: 'Tab',
    space: 'Space',
    up: '↑',
    down: '↓',
    left: '←',
    right: '→',
  };
  const table = mac ? MAC : OTHER;
  return keys
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p.length > 0)
    .map((p) => table[p.toLowerCase()] ?? p.toUpperCase());
}

/** Whether the interface runs on macOS (true when the platform cannot be read). */
export function isMacPlatform(): boolean {
  if (typeof navigator === 'undefined') return true;
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const platform = nav.userAgentData?.platform || nav.platform || '';
  if (!platform) return true;
  return /mac/i.test(platform);
}

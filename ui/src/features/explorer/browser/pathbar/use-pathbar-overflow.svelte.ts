// The live overflow state of one path bar: the container's width, the items' measured widths
// (batched for 32 ms) and the fitting recomputed from them and the runtime layout.
import type { Attachment } from 'svelte/attachments';
import type { CustomDropdownGroup, PathBarItemEntry } from '$app_core/toolbar/pathbar-config.logic';
import {
  MEASURE_BATCH_MS,
  computePathBarOverflow,
  describeOverflowItems,
  recordMeasurement,
  type MeasuredWidths,
  type OverflowCommandFacts,
  type OverflowLayout,
  type PathBarItemState,
} from './pathbar-overflow.logic';

export interface PathBarOverflowSources {
  items(): readonly PathBarItemEntry[];
  groups(): readonly CustomDropdownGroup[];
  command(id: string): OverflowCommandFacts | undefined;
  /** Subscribes to the shell's "layout settled" notice; returns the unsubscribe. */
  onLayoutSettled?(handler: () => void): () => void;
}

export class PathBarOverflow {
  width = $state(0);
  #measured = new Map<string, MeasuredWidths>();
  #revision = $state(0);
  #pending = new Map<string, { width: number; state: PathBarItemState }>();
  #timer: ReturnType<typeof setTimeout> | undefined;
  readonly #sources: PathBarOverflowSources;

  constructor(sources: PathBarOverflowSources) {
    this.#sources = sources;
  }

  readonly layout: OverflowLayout = $derived.by(() => {
    void this.#revision;
    const described = describeOverflowItems(this.#sources.items(), this.#measured, (id) => this.#sources.command(id));
    return computePathBarOverflow(described, this.width);
  });

  stateOf(key: string): PathBarItemState {
    return this.layout.states[key] ?? 'expanded';
  }

  /** An item reports its rendered width; reports are applied together after 32 ms. */
  measureItem(key: string, width: number, state: PathBarItemState): void {
    this.#pending.set(key, { width, state });
    if (this.#timer !== undefined) return;
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      let changed = false;
      for (const [k, m] of this.#pending) changed = recordMeasurement(this.#measured, k, m.width, m.state) || changed;
      this.#pending.clear();
      if (changed) this.#revision++;
    }, MEASURE_BATCH_MS);
  }

  #setWidth(w: number): void {
    const rounded = Math.round(w);
    if (rounded <= 0 || rounded === this.width) return;
    this.width = rounded;
  }

  /** On the bar's element: takes its width at start, after each settled layout and on resizes. */
  container: Attachment<HTMLElement> = (element) => {
    // The room for the items: the bar's width without its own padding.
    const inner = () => {
      const style = getComputedStyle(element);
      return element.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    };
    const take = () => requestAnimationFrame(() => this.#setWidth(inner()));
    take();
    const unsubscribe = this.#sources.onLayoutSettled?.(take);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.#setWidth(inner())) : null;
    observer?.observe(element);
    return () => {
      unsubscribe?.();
      observer?.disconnect();
      if (this.#timer !== undefined) clearTimeout(this.#timer);
      this.#timer = undefined;
    };
  };

  /** On an item's element: reports its width on the next frame and whenever it changes. */
  item(key: string, state: () => PathBarItemState): Attachment<HTMLElement> {
    return (element) => {
      const report = () => this.measureItem(key, element.getBoundingClientRect().width, state());
      const frame = requestAnimationFrame(report);
      const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(report) : null;
      observer?.observe(element);
      return () => {
        cancelAnimationFrame(frame);
        observer?.disconnect();
      };
    };
  }
}

export function usePathBarOverflow(sources: PathBarOverflowSources): PathBarOverflow {
  return new PathBarOverflow(sources);
}

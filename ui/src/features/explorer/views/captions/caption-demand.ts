// Demand for what captions show: each caption area is registered by its tile element and observed
// against the scroll container's viewport (visible) and against the viewport grown by its own size
// on every side (overscan). Changes are applied once per microtask. Metadata is asked per entry with
// its own owner id; workspace cells as one full list of (member, property) pairs per coordinator.
// One coordinator of each kind per pane and scroll container; it goes away with its last caption.

export type DemandPriority = 'visible' | 'overscan';

/** The pane's metadata cache as captions ask it. */
export interface MetadataDemandSink {
  request(path: string, priority: DemandPriority, owner: string): void;
  release(path: string, owner: string): void;
}

export interface CellDemandPair {
  memberId: string;
  propertyId: string;
}

/** The workspace's presentation demand as captions send it (each list replaces the owner's last one). */
export interface CellDemandSink {
  setDemand(owner: string, visible: readonly CellDemandPair[], overscan: readonly CellDemandPair[]): void;
  clearDemand(owner: string): void;
}

interface Registration {
  visible: boolean;
  overscan: boolean;
  applied: DemandPriority | null;
}

type ObserverFactory = (callback: IntersectionObserverCallback, options: IntersectionObserverInit) => IntersectionObserver;

const defaultFactory: ObserverFactory | null =
  typeof IntersectionObserver === 'undefined' ? null : (cb, options) => new IntersectionObserver(cb, options);

let ownerCounter = 0;
/** A fresh owner id, unique within the page. */
export function nextDemandOwner(prefix: string): string {
  ownerCounter += 1;
  return `${prefix}:${ownerCounter}`;
}

/** Visibility bookkeeping shared by both kinds: which registered elements are in view or near it. */
abstract class VisibilityCoordinator<T> {
  protected readonly entries = new Map<Element, Registration & { data: T }>();
  #visibleObserver: IntersectionObserver | null = null;
  #overscanObserver: IntersectionObserver | null = null;
  #scheduled = false;
  #disposed = false;
  readonly #onEmpty: () => void;

  constructor(root: Element | null, onEmpty: () => void, factory: ObserverFactory | null = defaultFactory) {
    this.#onEmpty = onEmpty;
    if (factory) {
      const update = (which: 'visible' | 'overscan') => (records: IntersectionObserverEntry[]) => {
        for (const r of records) {
          const reg = this.entries.get(r.target);
          if (reg) reg[which] = r.isIntersecting;
        }
        this.schedule();
      };
      this.#visibleObserver = factory(update('visible'), { root, rootMargin: '0px' });
      this.#overscanObserver = factory(update('overscan'), { root, rootMargin: '100% 100% 100% 100%' });
    }
  }

  get size(): number {
    return this.entries.size;
  }

  protected add(element: Element, data: T): () => void {
    const observing = !!this.#visibleObserver;
    // Without intersection observation every registered entry counts as visible.
    this.entries.set(element, { visible: !observing, overscan: !observing, applied: null, data });
    this.#visibleObserver?.observe(element);
    this.#overscanObserver?.observe(element);
    this.schedule();
    return () => this.remove(element);
  }

  protected remove(element: Element): void {
    const reg = this.entries.get(element);
    if (!reg) return;
    this.entries.delete(element);
    this.#visibleObserver?.unobserve(element);
    this.#overscanObserver?.unobserve(element);
    this.removed(reg);
    if (this.entries.size === 0) this.dispose();
    else this.schedule();
  }

  protected schedule(): void {
    if (this.#scheduled || this.#disposed) return;
    this.#scheduled = true;
    queueMicrotask(() => {
      this.#scheduled = false;
      if (!this.#disposed) this.flush();
    });
  }

  protected desired(reg: Registration): DemandPriority | null {
    return reg.visible ? 'visible' : reg.overscan ? 'overscan' : null;
  }

  protected abstract flush(): void;
  protected abstract removed(reg: Registration & { data: T }): void;
  protected disposed(): void {}

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.#visibleObserver?.disconnect();
    this.#overscanObserver?.disconnect();
    this.disposed();
    this.#onEmpty();
  }
}

/** Metadata demand: one request per caption, under the caption's own owner id. */
export class MetadataDemandCoordinator extends VisibilityCoordinator<{ path: string; owner: string }> {
  readonly #sink: MetadataDemandSink;

  constructor(root: Element | null, sink: MetadataDemandSink, onEmpty: () => void = () => {}, factory?: ObserverFactory | null) {
    super(root, onEmpty, factory === undefined ? defaultFactory : factory);
    this.#sink = sink;
  }

  register(element: Element, path: string, owner: string): () => void {
    return this.add(element, { path, owner });
  }

  protected flush(): void {
    for (const reg of this.entries.values()) {
      const want = this.desired(reg);
      if (want === reg.applied) continue;
      if (want) this.#sink.request(reg.data.path, want, reg.data.owner);
      else this.#sink.release(reg.data.path, reg.data.owner);
      reg.applied = want;
    }
  }

  protected removed(reg: Registration & { data: { path: string; owner: string } }): void {
    if (reg.applied) this.#sink.release(reg.data.path, reg.data.owner);
  }
}

/** Workspace cell demand: the full pair lists of visible and overscan entries under one owner id. */
export class CellDemandCoordinator extends VisibilityCoordinator<{ pairs: () => readonly CellDemandPair[] }> {
  readonly #sink: CellDemandSink;
  readonly owner: string;

  constructor(root: Element | null, sink: CellDemandSink, onEmpty: () => void = () => {}, factory?: ObserverFactory | null) {
    super(root, onEmpty, factory === undefined ? defaultFactory : factory);
    this.#sink = sink;
    this.owner = nextDemandOwner('caption-cells');
  }

  register(element: Element, pairs: () => readonly CellDemandPair[]): () => void {
    return this.add(element, { pairs });
  }

  /** Asks again (the columns or the entries' member ids changed). */
  refresh(): void {
    this.schedule();
  }

  protected flush(): void {
    const visible: CellDemandPair[] = [];
    const overscan: CellDemandPair[] = [];
    for (const reg of this.entries.values()) {
      const want = this.desired(reg);
      reg.applied = want;
      if (want === 'visible') visible.push(...reg.data.pairs());
      else if (want === 'overscan') overscan.push(...reg.data.pairs());
    }
    this.#sink.setDemand(this.owner, visible, overscan);
  }

  protected removed(): void {}

  protected disposed(): void {
    this.#sink.clearDemand(this.owner);
  }
}

const metadataCoordinators = new WeakMap<object, Map<string, MetadataDemandCoordinator>>();
const cellCoordinators = new WeakMap<object, Map<string, CellDemandCoordinator>>();

function shared<C extends { size: number }>(
  table: WeakMap<object, Map<string, C>>,
  container: Element | null,
  paneId: string,
  make: (onEmpty: () => void) => C,
): C {
  const key: object = container ?? table;
  let byPane = table.get(key);
  if (!byPane) table.set(key, (byPane = new Map()));
  let c = byPane.get(paneId);
  if (!c) {
    const map = byPane;
    c = make(() => {
      if (map.get(paneId) === c) map.delete(paneId);
    });
    byPane.set(paneId, c);
  }
  return c;
}

/** The metadata coordinator of a pane and scroll container (made on first use). */
export function metadataDemandCoordinator(paneId: string, container: Element | null, sink: MetadataDemandSink): MetadataDemandCoordinator {
  return shared(metadataCoordinators, container, paneId, (onEmpty) => new MetadataDemandCoordinator(container, sink, onEmpty));
}

/** The workspace cell coordinator of a pane and scroll container (made on first use). */
export function cellDemandCoordinator(paneId: string, container: Element | null, sink: CellDemandSink): CellDemandCoordinator {
  return shared(cellCoordinators, container, paneId, (onEmpty) => new CellDemandCoordinator(container, sink, onEmpty));
}

// The one tutorial run a window can have open: which tutorial, which step, and the moves between
// steps. The tutorials plugin hands it the catalog, the completion store, the host facade that steps
// run against and an events adapter; the tour host presents the current step.
import type { Tutorial, TutorialHostFacade, TutorialStep } from './tutorial-types';

export interface TutorialCompletionStore {
  isCompleted(id: string): boolean;
  markCompleted(id: string): void;
}

export interface TutorialEventsAdapter {
  once(event: string, handler: (payload: unknown) => void): { unsubscribe(): void } | (() => void) | unknown;
}

type Subscription = { unsubscribe(): void } | (() => void) | unknown;

function drop(sub: Subscription | null): void {
  if (!sub) return;
  if (typeof sub === 'function') (sub as () => void)();
  else if (typeof (sub as { unsubscribe?: unknown }).unsubscribe === 'function') (sub as { unsubscribe(): void }).unsubscribe();
}

export class TutorialManager {
  activeTutorial = $state.raw<Tutorial | null>(null);
  currentStep = $state(0);
  open = $state(false);
  catalog = $state.raw<Tutorial[]>([]);
  actionPending = $state(false);

  #initialised = false;
  #subscription: Subscription | null = null;
  #resume = new Map<string, number>();
  #events: TutorialEventsAdapter | null = null;
  #store: TutorialCompletionStore | null = null;
  #host: TutorialHostFacade | null = null;
  /** Raised on every open and close, so an entry or action of an earlier run applies nothing. */
  #run = 0;
  /** Raised whenever a change asks the completion marks to be read again. */
  completionVersion = $state(0);
  /** Run when a tutorial begins: the window switches help mode off. */
  #onBegin: (() => void) | null = null;

  init(): void {
    this.#initialised = true;
  }

  get initialised(): boolean {
    return this.#initialised;
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  destroy(): void {
    this.#close();
    this.catalog = [];
    this.#resume.clear();
    this.#events = null;
    this.#store = null;
    this.#host = null;
    this.#initialised = false;
  }

  setEventsAdapter(adapter: TutorialEventsAdapter | null): void {
    this.#events = adapter;
  }
  setCompletionStore(store: TutorialCompletionStore | null): void {
    this.#store = store;
    this.completionVersion++;
  }
  setHost(host: TutorialHostFacade | null): void {
    this.#host = host;
  }
  setCatalog(catalog: Tutorial[]): void {
    this.catalog = [...catalog];
  }
  /** Called when a run begins (the window switches help mode off). */
  setOnBegin(hook: (() => void) | null): void {
    this.#onBegin = hook;
  }
  get host(): TutorialHostFacade | null {
    return this.#host;
  }

  isCompleted(id: string): boolean {
    void this.completionVersion;
    return this.#store?.isCompleted(id) ?? false;
  }

  getResumeStep(id: string): number | undefined {
    const step = this.#resume.get(id);
    return step !== undefined && step > 0 ? step : undefined;
  }

  get step(): TutorialStep | null {
    return this.activeTutorial?.steps[this.currentStep] ?? null;
  }

  start(id: string): boolean {
    if (this.open) return false;
    return this.#begin(id, 0);
  }

  resume(id: string): boolean {
    if (this.open) return false;
    return this.#begin(id, this.#resume.get(id) ?? 0);
  }

  /** Moves on as the Next button asks; resolves once the step's action and the move are done. */
  next(): Promise<void> {
    return this.#advance('next');
  }

  prev(): void {
    if (!this.open || this.currentStep <= 0 || !this.activeTutorial) return;
    this.#dropSubscription();
    const index = this.currentStep - 1;
    this.currentStep = index;
    if (index > 0) this.#resume.set(this.activeTutorial.id, index);
    else this.#resume.delete(this.activeTutorial.id);
    void this.#enter(index);
  }

  dismiss(): void {
    const t = this.activeTutorial;
    if (!this.open || !t) return;
    if (this.currentStep > 0) this.#resume.set(t.id, this.currentStep);
    this.#close();
  }

  skip(): void {
    const t = this.activeTutorial;
    if (!this.open || !t) return;
    this.#markCompleted(t.id);
    this.#resume.delete(t.id);
    this.#close();
  }

  complete(id?: string): void {
    const target = id ?? this.activeTutorial?.id;
    if (!target) return;
    this.#markCompleted(target);
    this.#resume.delete(target);
    if (this.activeTutorial?.id === target) this.#close();
  }

  // --- the run --------------------------------------------------------------------------------

  #begin(id: string, step: number): boolean {
    const tutorial = this.catalog.find((t) => t.id === id);
    if (!tutorial || step < 0 || step >= tutorial.steps.length) return false;
    this.#onBegin?.();
    this.#run++;
    this.activeTutorial = tutorial;
    this.currentStep = step;
    this.actionPending = false;
    this.open = true;
    void this.#enter(step);
    return true;
  }

  #markCompleted(id: string): void {
    this.#store?.markCompleted(id);
    this.completionVersion++;
  }

  #dropSubscription(): void {
    drop(this.#subscription);
    this.#subscription = null;
  }

  #close(): void {
    this.#dropSubscription();
    this.#run++;
    this.open = false;
    this.activeTutorial = null;
    this.currentStep = 0;
    this.actionPending = false;
  }

  async #enter(index: number): Promise<void> {
    this.#dropSubscription();
    const tutorial = this.activeTutorial;
    if (!tutorial) return;
    const step = tutorial.steps[index];
    if (!step) {
      this.complete(tutorial.id);
      return;
    }
    const run = this.#run;
    if (step.before && this.#host) {
      try {
        await step.before(this.#host);
      } catch {
        // A failed preparation leaves the run where it is.
      }
      if (run !== this.#run || !this.open || this.activeTutorial !== tutorial || this.currentStep !== index) return;
    }
    this.#subscribeAdvance(step, run, index);
  }

  #subscribeAdvance(step: TutorialStep, run: number, index: number): void {
    const advance = step.advance;
    if (!advance || (advance.on !== 'event' && advance.on !== 'either') || !advance.event || !this.#events) return;
    const event = advance.event;
    this.#subscription = this.#events.once(event, (payload) => {
      this.#subscription = null;
      if (run !== this.#run || this.currentStep !== index) return;
      if (advance.when && !advance.when(payload)) {
        this.#subscribeAdvance(step, run, index);
        return;
      }
      void this.#advance('event');
    });
  }

  async #advance(source: 'next' | 'event'): Promise<void> {
    if (!this.open || this.actionPending) return;
    const tutorial = this.activeTutorial;
    const step = this.step;
    if (!tutorial || !step) return;
    const on = step.advance?.on ?? 'next';
    if (on === 'next' && source === 'event') return;
    if (on === 'event' && source === 'next') return;
    this.#dropSubscription();
    const run = this.#run;
    if (step.action && this.#host) {
      this.actionPending = true;
      try {
        await step.action(this.#host);
      } catch {
        // The step stays current; the user may try again.
        if (run === this.#run) this.actionPending = false;
        if (run === this.#run && this.open) this.#subscribeAdvance(step, run, this.currentStep);
        return;
      }
      if (run !== this.#run) return;
      this.actionPending = false;
      if (!this.open) return;
    }
    const nextIndex = this.currentStep + 1;
    if (nextIndex >= tutorial.steps.length) {
      this.complete(tutorial.id);
      return;
    }
    this.#resume.set(tutorial.id, nextIndex);
    this.currentStep = nextIndex;
    await this.#enter(nextIndex);
  }
}

let instance: TutorialManager | null = null;

/** The window's tutorial manager (`core.tutorials`). */
export function getTutorialManager(): TutorialManager {
  if (!instance) instance = new TutorialManager();
  return instance;
}

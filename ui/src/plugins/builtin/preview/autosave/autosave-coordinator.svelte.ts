// The debounced, retrying, pausable save loop of the documents that save themselves (Markdown files,
// file notes). It counts edits rather than keeping versions: an edit raises `requested`, a finished
// write raises `persisted` to the value it was started for, and the document is pending while a
// write runs or `requested` is above `persisted`.
import { errorText } from '$framework/errors';

export type AutosavePauseReason = 'conflict' | 'missing' | 'error';

export type AutosaveAttemptResult<V = unknown> =
  { status: 'saved'; value: V } | { status: 'error' | 'conflict' | 'missing'; message: string };

export interface AutosaveCoordinatorOptions<V = unknown> {
  getSource(): string;
  write(source: string): Promise<AutosaveAttemptResult<V>>;
  onSaved?(source: string, value: V): void;
  delayMs?: number;
}

/** The waits before the second and the third attempt after an "error". */
export const AUTOSAVE_RETRY_DELAYS_MS = [250, 1000] as const;
export const AUTOSAVE_DELAY_MS = 500;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class AutosaveCoordinator<V = unknown> {
  saving = $state(false);
  pauseReason = $state<AutosavePauseReason | null>(null);
  error = $state<string | null>(null);
  #requested = $state(0);
  #persisted = $state(0);
  #timer: ReturnType<typeof setTimeout> | null = null;
  #drain: Promise<boolean> | null = null;
  #destroyed = false;
  readonly #options: AutosaveCoordinatorOptions<V>;

  constructor(options: AutosaveCoordinatorOptions<V>) {
    this.#options = options;
  }

  get isPaused(): boolean {
    return this.pauseReason !== null;
  }
  get isPending(): boolean {
    return this.saving || this.#requested > this.#persisted;
  }

  schedule(): void {
    if (this.#destroyed) return;
    this.#requested++;
    this.#cancelTimer();
    if (this.isPaused) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#drainOnce();
    }, this.#options.delayMs ?? AUTOSAVE_DELAY_MS);
  }

  flush(): Promise<boolean> {
    this.#cancelTimer();
    if (this.isPaused) return Promise.resolve(false);
    return this.#drainOnce();
  }

  retry(): Promise<boolean> {
    this.pauseReason = null;
    this.error = null;
    if (!this.isPending) this.#requested = this.#persisted + 1;
    return this.flush();
  }

  pause(reason: AutosavePauseReason, message: string): void {
    this.#cancelTimer();
    this.pauseReason = reason;
    this.error = message;
  }

  discardPending(): void {
    this.#cancelTimer();
    this.#persisted = this.#requested;
    this.pauseReason = null;
    this.error = null;
  }

  reset(): void {
    this.#cancelTimer();
    this.#requested = 0;
    this.#persisted = 0;
    this.pauseReason = null;
    this.error = null;
  }

  destroy(): void {
    this.#destroyed = true;
    this.#cancelTimer();
  }

  #cancelTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #drainOnce(): Promise<boolean> {
    // A drain asked for while one runs gets the running one's answer (which writes newer edits too).
    if (this.#drain) return this.#drain;
    const run = this.#run().finally(() => {
      if (this.#drain === run) this.#drain = null;
    });
    this.#drain = run;
    return run;
  }

  async #run(): Promise<boolean> {
    if (this.#destroyed || this.isPaused) return false;
    this.saving = true;
    try {
      while (!this.#destroyed && !this.isPaused && this.#persisted < this.#requested) {
        const target = this.#requested;
        const source = this.#options.getSource();
        const result = await this.#attempt(source);
        if (result.status !== 'saved') {
          this.pauseReason = result.status;
          this.error = result.message;
          return false;
        }
        this.#persisted = Math.max(this.#persisted, target);
        this.error = null;
        this.#options.onSaved?.(source, result.value);
      }
      return !this.isPaused;
    } finally {
      this.saving = false;
    }
  }

  async #attempt(source: string): Promise<AutosaveAttemptResult<V>> {
    let result = await this.#writeOnce(source);
    for (const wait of AUTOSAVE_RETRY_DELAYS_MS) {
      if (result.status !== 'error' || this.#destroyed) break;
      await sleep(wait);
      if (this.#destroyed) break;
      result = await this.#writeOnce(source);
    }
    return result;
  }

  async #writeOnce(source: string): Promise<AutosaveAttemptResult<V>> {
    try {
      return await this.#options.write(source);
    } catch (err) {
      return { status: 'error', message: errorText(err) };
    }
  }
}

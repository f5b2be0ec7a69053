// The window's stopwatches on Time cells. Entries live in memory only; their elapsed time reaches the
// cell when a stopwatch is paused or stopped. A one-second ticker refreshes `nowMs` only while some
// stopwatch runs, so paused controls are never redrawn by the clock.
import { invoke as frameworkInvoke } from '$framework';
import { getEventManager } from '$app_core/events/event-manager';
import { getToastManager } from 'ostrelan-ui';
import { normalizeTimeSeconds, timeStopwatchId, type TimeStopwatchEntry, type TimeStopwatchTarget } from './time-value.logic';
import { workspaceClient, type WorkspaceChannel } from '../model/workspace-client';

export const TIME_STOPWATCH_SOURCE_PANE_ID = 'time-stopwatch';
const VALUES_CHANGED_EVENT = 'core.workspace-values.changed';
const TICK_MS = 1000;

/** The answer of `set_file_property_value_cmd` as far as the stopwatch forwards it. */
export interface StopwatchWriteResult {
  cell?: unknown;
  dependentDeltas?: unknown[];
}

export interface TimeStopwatchDeps {
  now(): number;
  invoke(cmd: string, args: Record<string, unknown>): Promise<StopwatchWriteResult | null | undefined>;
  emit(name: string, payload: unknown): void;
  toastError(message: string): void;
}

function windowDeps(): TimeStopwatchDeps {
  return {
    now: () => Date.now(),
    invoke: (cmd, args) => frameworkInvoke<StopwatchWriteResult>(cmd, args),
    emit: (name, payload) => {
      const events = getEventManager();
      if (!events.hasEvent(name)) events.init();
      events.emit(name as never, payload as never);
    },
    toastError: (message) => void getToastManager().error(message),
  };
}

/** Only plain, defined data goes on the bus. */
function plain<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

interface StoppedDisplay {
  previousSeconds: number;
  seconds: number;
}

export class TimeStopwatchManager {
  entries = $state<TimeStopwatchEntry[]>([]);
  nowMs = $state(0);

  #deps: TimeStopwatchDeps;
  // The stopwatch's writes, through the workspace client over the given channel.
  readonly #channel: WorkspaceChannel = {
    invoke: <T>(cmd: string, args?: Record<string, unknown>) => this.#deps.invoke(cmd, args ?? {}) as Promise<T>,
  };
  #ticker: ReturnType<typeof setInterval> | null = null;
  #queues = new Map<string, Promise<unknown>>();
  #stopped = new Map<string, StoppedDisplay>();

  constructor(deps: Partial<TimeStopwatchDeps> = {}) {
    this.#deps = { ...windowDeps(), ...deps };
    this.nowMs = this.#deps.now();
  }

  /** True while the one-second ticker runs (for tests and diagnostics). */
  get ticking(): boolean {
    return this.#ticker !== null;
  }

  entryFor(
    target: Pick<TimeStopwatchTarget, 'workspaceId' | 'workspacePath' | 'filePath' | 'propertyId'> | null | undefined,
  ): TimeStopwatchEntry | undefined {
    if (!target) return undefined;
    const id = timeStopwatchId(target);
    return this.entries.find((e) => e.id === id);
  }

  /** Paused: the base; running: the base plus the time since the run started (read from `nowMs`). */
  elapsedSeconds(entry: TimeStopwatchEntry): number {
    if (entry.startedAtMs === null) return normalizeTimeSeconds(entry.baseSeconds);
    return this.#elapsedAt(entry, this.nowMs);
  }

  #elapsedAt(entry: TimeStopwatchEntry, now: number): number {
    const base = normalizeTimeSeconds(entry.baseSeconds);
    if (entry.startedAtMs === null) return base;
    return normalizeTimeSeconds(base + Math.max(0, now - entry.startedAtMs) / 1000);
  }

  #find(id: string): TimeStopwatchEntry | undefined {
    return this.entries.find((e) => e.id === id);
  }

  #readClock(): number {
    const now = this.#deps.now();
    this.nowMs = now;
    return now;
  }

  #syncTicker(): void {
    const running = this.entries.some((e) => e.startedAtMs !== null);
    if (running && this.#ticker === null) {
      this.#ticker = setInterval(() => {
        this.nowMs = this.#deps.now();
      }, TICK_MS);
    } else if (!running && this.#ticker !== null) {
      clearInterval(this.#ticker);
      this.#ticker = null;
    }
  }

  start(target: TimeStopwatchTarget, initialSeconds: unknown): void {
    const id = timeStopwatchId(target);
    const existing = this.#find(id);
    if (existing) {
      if (existing.startedAtMs === null) this.resume(id);
      return;
    }
    this.#stopped.delete(id);
    const now = this.#readClock();
    const entry: TimeStopwatchEntry = {
      workspaceId: target.workspaceId,
      workspacePath: target.workspacePath,
      filePath: target.filePath,
      filename: target.filename,
      propertyId: target.propertyId,
      propertyName: target.propertyName,
      id,
      baseSeconds: normalizeTimeSeconds(initialSeconds),
      startedAtMs: now,
    };
    this.entries.push(entry);
    this.#syncTicker();
  }

  pause(id: string): Promise<boolean> {
    const entry = this.#find(id);
    if (!entry || entry.startedAtMs === null) return Promise.resolve(false);
    const seconds = this.#elapsedAt(entry, this.#readClock());
    entry.baseSeconds = seconds;
    entry.startedAtMs = null;
    this.#syncTicker();
    return this.#persist(entry, seconds);
  }

  resume(id: string): void {
    const entry = this.#find(id);
    if (!entry || entry.startedAtMs !== null) return;
    entry.startedAtMs = this.#readClock();
    this.#syncTicker();
  }

  async stop(id: string): Promise<boolean> {
    const index = this.entries.findIndex((e) => e.id === id);
    if (index < 0) return false;
    const entry = this.entries[index];
    const seconds = this.#elapsedAt(entry, this.#readClock());
    const snapshot: TimeStopwatchEntry = { ...$state.snapshot(entry), baseSeconds: seconds, startedAtMs: null };
    this.#stopped.set(id, { previousSeconds: normalizeTimeSeconds(entry.baseSeconds), seconds });
    this.entries.splice(index, 1);
    this.#syncTicker();
    const ok = await this.#persist(snapshot, seconds);
    if (!ok) {
      this.#stopped.delete(id);
      if (!this.#find(id)) this.entries.splice(Math.min(index, this.entries.length), 0, snapshot);
    }
    return ok;
  }

  /** The value a control shows when no stopwatch runs on its cell. */
  displayedSecondsAfterStop(
    target: Pick<TimeStopwatchTarget, 'workspaceId' | 'workspacePath' | 'filePath' | 'propertyId'>,
    storedSeconds: unknown,
  ): number {
    const id = timeStopwatchId(target);
    const stored = normalizeTimeSeconds(storedSeconds);
    const display = this.#stopped.get(id);
    if (!display) return stored;
    if (stored === display.seconds) {
      this.#stopped.delete(id);
      return stored;
    }
    if (stored === display.previousSeconds) return display.seconds;
    this.#stopped.delete(id);
    return stored;
  }

  /** Writes for one entry run strictly one after another, whatever the previous outcome. */
  #persist(entry: TimeStopwatchEntry, seconds: number): Promise<boolean> {
    const previous = this.#queues.get(entry.id);
    const target = { ...entry };
    const write = () => this.#write(target, seconds);
    const run = previous ? previous.then(write, write) : write();
    this.#queues.set(entry.id, run);
    void run.finally(() => {
      if (this.#queues.get(entry.id) === run) this.#queues.delete(entry.id);
    });
    return run;
  }

  async #write(target: TimeStopwatchEntry, seconds: number): Promise<boolean> {
    try {
      const result = await workspaceClient(this.#channel).setPropertyValue<StopwatchWriteResult | null | undefined>({
        workspacePath: target.workspacePath,
        filePath: target.filePath,
        filename: target.filename,
        propertyId: target.propertyId,
        value: { valueNumber: seconds },
      });
      if (result && typeof result === 'object' && result.cell) {
        try {
          this.#deps.emit(
            VALUES_CHANGED_EVENT,
            plain({
              kind: 'delta',
              sourcePaneId: TIME_STOPWATCH_SOURCE_PANE_ID,
              cell: result.cell,
              dependentDeltas: result.dependentDeltas ?? [],
            }),
          );
        } catch (err) {
          console.error('Could not announce the stopwatch value', err);
        }
      }
      return true;
    } catch (err) {
      console.error('Could not save the stopwatch value', err);
      this.#deps.toastError(`Could not save ${target.propertyName} for ${target.filename}.`);
      return false;
    }
  }

  /** Forgets every entry and stops the ticker (tests; the window keeps its manager for its lifetime). */
  reset(): void {
    this.entries.length = 0;
    this.#stopped.clear();
    this.#queues.clear();
    this.#syncTicker();
  }
}

/** The window's stopwatches. */
export const timeStopwatches = new TimeStopwatchManager();

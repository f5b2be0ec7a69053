// The content-author window's state: the help spot and tutorial records being edited, the pick
// requests sent to the main window, and the saves into the source tree.
import { errorText } from '$framework/errors';
import { emit, invoke, listen } from '$framework';
import {
  AUTHOR_EVENTS,
  HELP_SPOTS_FILE,
  tutorialFile,
  type AuthorHelpSpotRecord,
  type AuthorPickMode,
  type AuthorSectionId,
  type AuthorSelectionPickFailedPayload,
  type AuthorSelectionPickPayload,
  type AuthorTutorialRecord,
  type AuthorTutorialStepRecord,
  type TutorialSurface,
} from './author-types';
import { AuthorSaveService, type AuthorFileOps } from './author-save-service';
import { applyHelpSpotPatch, applyTourTargetPatch, removeHelpSpotMarks, removeTourTarget, slugify } from './author-patches';
import { getAuthorTutorialRecords } from './tutorial-records';

export const NO_MAIN_WINDOW = 'No main Korvel window is open. Open the main window before picking an element.';

export interface AuthorWorkspaceDeps {
  fileOps?: AuthorFileOps;
  hasMainWindow?: () => Promise<boolean>;
  emit?: (event: string, payload: unknown) => Promise<void> | void;
  listen?: <T>(event: string, handler: (payload: T) => void) => Promise<() => void>;
  tutorials?: () => AuthorTutorialRecord[];
  uuid?: () => string;
}

const tabJson = (value: unknown) => `${JSON.stringify(value, null, '\t')}\n`;

function withoutSourceLoc<T extends { sourceLoc?: unknown }>(r: T): Omit<T, 'sourceLoc'> {
  const { sourceLoc: _drop, ...rest } = r;
  return rest;
}

function uniqueId(base: string, taken: (id: string) => boolean): string {
  if (!taken(base)) return base;
  for (let n = 2; ; n++) if (!taken(`${base}-${n}`)) return `${base}-${n}`;
}

export class AuthorWorkspace {
  projectRoot = $state('');
  section = $state<AuthorSectionId>('help');
  saveError = $state<string | null>(null);
  saveMessage = $state<string | null>(null);
  helpSpots = $state<AuthorHelpSpotRecord[]>([]);
  selectedHelpId = $state<string | null>(null);
  tutorials = $state<AuthorTutorialRecord[]>([]);
  selectedTutorialId = $state<string | null>(null);
  selectionSessionId = $state<string | null>(null);
  pendingPick = $state<AuthorSelectionPickPayload | null>(null);
  pickStepId = $state<string | null>(null);
  helpPickIntent = $state<'create' | null>(null);
  busy = $state(false);
  save: AuthorSaveService | null = null;

  #deps: Required<AuthorWorkspaceDeps>;
  #unlisten: Array<() => void> = [];
  #destroyed = false;

  constructor(deps: AuthorWorkspaceDeps = {}) {
    this.#deps = {
      fileOps: deps.fileOps ?? (undefined as unknown as AuthorFileOps),
      hasMainWindow:
        deps.hasMainWindow ??
        (() =>
          invoke<boolean>('has_main_window_cmd').then(
            (v) => v === true,
            () => false,
          )),
      emit: deps.emit ?? ((event, payload) => emit(event, payload)),
      listen: deps.listen ?? (async (event, handler) => listen(event, (e) => handler(e.payload as never))),
      tutorials: deps.tutorials ?? getAuthorTutorialRecords,
      uuid: deps.uuid ?? (() => crypto.randomUUID()),
    };
  }

  get selectedHelpSpot(): AuthorHelpSpotRecord | null {
    return this.helpSpots.find((s) => s.id === this.selectedHelpId) ?? null;
  }

  get selectedTutorial(): AuthorTutorialRecord | null {
    return this.tutorials.find((t) => t.id === this.selectedTutorialId) ?? null;
  }

  async init(projectRoot: string): Promise<void> {
    this.projectRoot = projectRoot;
    const save = new AuthorSaveService(projectRoot, this.#deps.fileOps ?? undefined);
    this.save = save;
    try {
      const parsed = JSON.parse(await save.read(HELP_SPOTS_FILE)) as { spots?: AuthorHelpSpotRecord[] };
      this.helpSpots = Array.isArray(parsed?.spots) ? parsed.spots : [];
    } catch {
      this.helpSpots = [];
    }
    this.tutorials = this.#deps.tutorials();
    this.selectedHelpId = this.helpSpots[0]?.id ?? null;
    this.selectedTutorialId = this.tutorials[0]?.id ?? null;

    // The pick answers are heard before the snapshots are taken: the records are shown already, and
    // a pick armed meanwhile must not be answered into no listener.
    const subs = await Promise.all([
      this.#deps.listen<AuthorSelectionPickPayload>(AUTHOR_EVENTS.picked, (p) => void this.onPicked(p)),
      this.#deps.listen<AuthorSelectionPickFailedPayload>(AUTHOR_EVENTS.pickFailed, (p) => this.onPickFailed(p)),
      this.#deps.listen<unknown>(AUTHOR_EVENTS.cancel, () => this.onCancel()),
    ]);
    if (this.#destroyed) {
      subs.forEach((un) => un());
      return;
    }
    this.#unlisten.push(...subs);

    // Files that do not exist yet have no snapshot: they are new to the tree.
    await save.snapshotIfExists(HELP_SPOTS_FILE);
    for (const spot of this.helpSpots) if (spot.hostFile?.trim()) await save.snapshotIfExists(spot.hostFile);
    for (const t of this.tutorials) {
      await save.snapshotIfExists(tutorialFile(t.id));
      for (const step of t.steps) if (step.hostFile?.trim()) await save.snapshotIfExists(step.hostFile);
    }
  }

  async destroy(): Promise<void> {
    this.#destroyed = true;
    await this.disarm();
    for (const un of this.#unlisten.splice(0)) un();
  }

  #error(e: unknown): void {
    this.saveError = errorText(e);
    this.saveMessage = null;
  }

  #notice(message: string): void {
    this.saveMessage = message;
    this.saveError = null;
  }

  // --- picking ---------------------------------------------------------------------------------

  async arm(mode: AuthorPickMode, options: { intent?: 'create'; stepId?: string } = {}): Promise<void> {
    if (!(await this.#deps.hasMainWindow())) {
      this.saveError = NO_MAIN_WINDOW;
      return;
    }
    const sessionId = this.#deps.uuid();
    this.selectionSessionId = sessionId;
    this.pendingPick = null;
    this.saveError = null;
    this.helpPickIntent = options.intent ?? null;
    this.pickStepId = options.stepId ?? null;
    await this.#deps.emit(AUTHOR_EVENTS.arm, { sessionId, mode });
  }

  async disarm(): Promise<void> {
    if (!this.selectionSessionId) return;
    this.selectionSessionId = null;
    this.helpPickIntent = null;
    await this.#deps.emit(AUTHOR_EVENTS.disarm, {});
  }

  async onPicked(pick: AuthorSelectionPickPayload): Promise<void> {
    if (!pick || pick.sessionId !== this.selectionSessionId) return;
    const intent = this.helpPickIntent;
    const stepId = this.pickStepId;
    await this.disarm();
    if (pick.mode === 'help' && intent === 'create') this.createHelpSpotFromPick(pick);
    else if (pick.mode === 'tutorial' && stepId) this.applyPickToStep(pick, stepId);
    else this.pendingPick = pick;
  }

  onPickFailed(p: AuthorSelectionPickFailedPayload): void {
    if (!p || p.sessionId !== this.selectionSessionId) return;
    this.saveError = p.message;
  }

  onCancel(): void {
    this.selectionSessionId = null;
    this.helpPickIntent = null;
  }

  // --- help spots ------------------------------------------------------------------------------

  createHelpSpotFromPick(pick: AuthorSelectionPickPayload): void {
    const id = pick.dataHelpId || slugify(pick.textPreview) || slugify(pick.tagName) || 'help-spot';
    if (this.helpSpots.some((s) => s.id === id)) {
      this.saveError = `Help spot id already exists: ${id}`;
      return;
    }
    const record: AuthorHelpSpotRecord = {
      id,
      hostFile: pick.hostFileHint ?? '',
      content: { label: pick.textPreview || id, shortDescription: '', extendedDescription: '' },
    };
    if (pick.tourTargetId) record.tourTargetId = pick.tourTargetId;
    if (pick.sourceLoc) record.sourceLoc = pick.sourceLoc;
    this.helpSpots = [...this.helpSpots, record];
    this.selectedHelpId = id;
    this.#notice(`Created help spot draft "${id}". Edit copy, then Save help spots.`);
  }

  updateHelpSpot(id: string, change: (spot: AuthorHelpSpotRecord) => void): void {
    const spot = this.helpSpots.find((s) => s.id === id);
    if (spot) change(spot);
  }

  async saveHelpSpots(): Promise<void> {
    const save = this.save;
    const selected = this.selectedHelpSpot;
    if (!save) return;
    if (selected && !selected.hostFile.trim()) {
      this.#error(new Error('Host file is required before saving a help spot.'));
      return;
    }
    await this.#run(async () => {
      await save.write(
        HELP_SPOTS_FILE,
        tabJson({ spots: this.helpSpots.map((s) => withoutSourceLoc($state.snapshot(s) as AuthorHelpSpotRecord)) }),
      );
      const hosts: string[] = [];
      for (const s of this.helpSpots) if (s.hostFile.trim() && !hosts.includes(s.hostFile)) hosts.push(s.hostFile);
      for (const host of hosts) {
        const spots = this.helpSpots.filter((s) => s.hostFile === host);
        await save.patch(host, (text) => spots.reduce((t, s) => applyHelpSpotPatch(t, s), text));
      }
      this.#notice('Help spots saved. Reload the main Korvel window to see changes.');
    });
  }

  async deleteHelpSpot(id: string): Promise<void> {
    const save = this.save;
    const spot = this.helpSpots.find((s) => s.id === id);
    if (!save || !spot) return;
    await this.#run(async () => {
      const rest = this.helpSpots.filter((s) => s.id !== id);
      await save.write(HELP_SPOTS_FILE, tabJson({ spots: rest.map((s) => withoutSourceLoc($state.snapshot(s) as AuthorHelpSpotRecord)) }));
      if (spot.hostFile.trim()) await save.patch(spot.hostFile, (text) => removeHelpSpotMarks(text, id));
      this.helpSpots = rest;
      this.selectedHelpId = rest[0]?.id ?? null;
      this.#notice(`Deleted help spot "${id}". Reload the main window.`);
    });
  }

  // --- tutorials -------------------------------------------------------------------------------

  applyPickToStep(pick: AuthorSelectionPickPayload, stepId?: string): void {
    const tutorial = this.selectedTutorial;
    const step = stepId
      ? tutorial?.steps.find((s) => s.id === stepId)
      : [...(tutorial?.steps ?? [])].reverse().find((s) => s.surface === 'tour');
    this.pickStepId = null;
    if (!step || step.surface !== 'tour') {
      this.saveError = 'Pick a target for a tour step.';
      return;
    }
    step.tourTargetId = pick.dataTour || pick.tourTargetId || slugify(pick.textPreview) || 'tour-target';
    step.hostFile = pick.hostFileHint || step.hostFile || '';
    if (pick.sourceLoc) step.sourceLoc = pick.sourceLoc;
    else delete step.sourceLoc;
    this.#notice(`Updated step "${step.id}" target. Save tutorial to write files.`);
  }

  newTutorial(): void {
    const id = uniqueId('new-tutorial', (x) => this.tutorials.some((t) => t.id === x));
    this.tutorials = [
      ...this.tutorials,
      {
        id,
        title: 'New tutorial',
        description: '',
        icon: 'navigator',
        trigger: { kind: 'manual' },
        steps: [{ id: 'intro', surface: 'modal', title: 'Intro', description: '' }],
      },
    ];
    this.selectedTutorialId = id;
    this.#notice(`Created tutorial draft "${id}". Edit steps, then Save tutorial.`);
  }

  addStep(surface: TutorialSurface): void {
    const t = this.selectedTutorial;
    if (!t) return;
    const id = uniqueId(surface, (x) => t.steps.some((s) => s.id === x));
    t.steps.push({ id, surface, title: 'New step', description: '' });
  }

  moveStep(stepId: string, delta: -1 | 1): void {
    const t = this.selectedTutorial;
    if (!t) return;
    const i = t.steps.findIndex((s) => s.id === stepId);
    const j = i + delta;
    if (i < 0 || j < 0 || j >= t.steps.length) return;
    [t.steps[i], t.steps[j]] = [t.steps[j], t.steps[i]];
  }

  removeStep(stepId: string): void {
    const t = this.selectedTutorial;
    if (t) t.steps = t.steps.filter((s) => s.id !== stepId);
  }

  async saveTutorial(): Promise<void> {
    const save = this.save;
    const t = this.selectedTutorial;
    if (!save || !t) return;
    await this.#run(async () => {
      const record = $state.snapshot(t) as AuthorTutorialRecord;
      await save.write(tutorialFile(t.id), tabJson({ ...record, steps: record.steps.map((s) => withoutSourceLoc(s)) }));
      for (const step of record.steps as AuthorTutorialStepRecord[]) {
        if (!step.tourTargetId || !step.hostFile?.trim()) continue;
        await save.patch(step.hostFile, (text) => applyTourTargetPatch(text, step.tourTargetId!, step.sourceLoc));
      }
      this.#notice('Tutorial saved. Reload the main Korvel window to see changes.');
    });
  }

  async deleteTutorial(id: string): Promise<void> {
    const save = this.save;
    const t = this.tutorials.find((x) => x.id === id);
    if (!save || !t) return;
    await this.#run(async () => {
      for (const step of t.steps) {
        if (!step.tourTargetId || !step.hostFile?.trim()) continue;
        await save.patch(step.hostFile, (text) => removeTourTarget(text, step.tourTargetId!));
      }
      if (save.snapshotOf(tutorialFile(id))) await save.trash(tutorialFile(id));
      this.tutorials = this.tutorials.filter((x) => x.id !== id);
      this.selectedTutorialId = this.tutorials[0]?.id ?? null;
      this.#notice(`Deleted tutorial "${id}". Reload the main window.`);
    });
  }

  async reloadMainWindow(): Promise<void> {
    try {
      await invoke('reload_main_window_cmd');
    } catch (e) {
      this.#error(e);
    }
  }

  async #run(work: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await work();
    } catch (e) {
      this.#error(e);
    } finally {
      this.busy = false;
    }
  }
}

let workspace: AuthorWorkspace | null = null;

/** The window's one author workspace. */
export function getAuthorWorkspace(): AuthorWorkspace {
  workspace ??= new AuthorWorkspace();
  return workspace;
}

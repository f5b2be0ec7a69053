import { afterEach, describe, expect, it, vi } from 'vitest';
import { TutorialManager, type TutorialCompletionStore } from './tutorial-manager.svelte';
import { loadTutorialCatalog, resolveTourTarget, resolveTourTargetOrStandIn } from './tutorial-catalog';
import { tutorialChecklist } from './tutorial-checklist';
import { getTourStepDefs, modalConfirmLabel, tourStepIndexForManagerStep } from './tour-host.logic';
import { loadCompletionStore } from './completion-store';
import { runLaunchGates, runWelcomeGate, type LaunchGateHost } from './launch-gates';
import { getAuthorTutorialRecords } from '../../authoring/tutorial-records';
import type { Tutorial, TutorialStep } from './tutorial-types';

const host = { revealModule: vi.fn(), navigateTo: vi.fn(), isModuleVisible: () => true };

function memoryStore(done: string[] = []): TutorialCompletionStore & { done: Set<string> } {
  const set = new Set(done);
  return { done: set, isCompleted: (id) => set.has(id), markCompleted: (id) => void set.add(id) };
}

function tutorial(id: string, steps: Partial<TutorialStep>[], extra: Partial<Tutorial> = {}): Tutorial {
  return {
    id,
    title: id,
    description: '',
    icon: 'x',
    trigger: { kind: 'manual' },
    steps: steps.map((s, i) => ({ id: `s${i}`, surface: 'modal', title: `Step ${i}`, description: '', ...s })),
    ...extra,
  };
}

function managerWith(catalog: Tutorial[], store = memoryStore()) {
  const m = new TutorialManager();
  const subs: { event: string; handler: (p: unknown) => void; dropped: boolean }[] = [];
  m.setCompletionStore(store);
  m.setHost(host);
  m.setEventsAdapter({
    once: (event, handler) => {
      const sub = { event, handler, dropped: false };
      subs.push(sub);
      return { unsubscribe: () => (sub.dropped = true) };
    },
  });
  m.setCatalog(catalog);
  const fire = (event: string, payload?: unknown) => {
    for (const s of subs.splice(0)) if (!s.dropped && s.event === event) s.handler(payload);
  };
  return { m, store, fire };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('tutorial runs', () => {
  it('dismiss remembers the step, resume returns to it, skip records completion', async () => {
    const { m, store } = managerWith([tutorial('t', [{}, {}, {}, {}, {}])]);
    expect(m.start('t')).toBe(true);
    expect(m.start('t')).toBe(false); // one run at a time
    await m.next();
    await m.next();
    await m.next();
    m.dismiss();
    expect(m.open).toBe(false);
    expect(m.getResumeStep('t')).toBe(3);
    expect(m.resume('t')).toBe(true);
    expect(m.currentStep).toBe(3);
    m.skip();
    expect(store.done.has('t')).toBe(true);
    expect(m.getResumeStep('t')).toBeUndefined();
    expect(m.start('missing')).toBe(false);
  });

  it('passing the last step completes; prev forgets the resume point at step 0', async () => {
    const { m, store } = managerWith([tutorial('t', [{}, {}])]);
    m.start('t');
    await m.next();
    m.prev();
    expect(m.currentStep).toBe(0);
    expect(m.getResumeStep('t')).toBeUndefined();
    await m.next();
    await m.next();
    expect(m.open).toBe(false);
    expect(store.done.has('t')).toBe(true);
  });

  it('event steps ignore Next, next steps ignore events, either takes the first, when filters', async () => {
    const { m, fire } = managerWith([
      tutorial('t', [
        { advance: { on: 'event', event: 'a', when: (p) => p === 'yes' } },
        { advance: { on: 'next' } },
        { advance: { on: 'either', event: 'b' } },
        {},
      ]),
    ]);
    m.start('t');
    await flush();
    await m.next();
    expect(m.currentStep).toBe(0);
    fire('a', 'no'); // rejected by the filter: subscribed again
    await flush();
    expect(m.currentStep).toBe(0);
    fire('a', 'yes');
    await flush();
    expect(m.currentStep).toBe(1);
    fire('a', 'yes');
    await flush();
    expect(m.currentStep).toBe(1);
    await m.next();
    fire('b');
    await flush();
    expect(m.currentStep).toBe(3);
  });

  it('a second Next while the action runs advances once; a run closed meanwhile does not move on', async () => {
    let release!: () => void;
    const action = vi.fn(() => new Promise<void>((r) => (release = r)));
    const { m } = managerWith([tutorial('t', [{ action }, {}, {}])]);
    m.start('t');
    const first = m.next();
    void m.next();
    expect(m.actionPending).toBe(true);
    release();
    await first;
    expect(action).toHaveBeenCalledTimes(1);
    expect(m.currentStep).toBe(1);

    const slow = managerWith([tutorial('u', [{ action }, {}])]);
    slow.m.start('u');
    const pending = slow.m.next();
    slow.m.dismiss();
    release();
    await pending;
    expect(slow.m.open).toBe(false);
    expect(slow.m.actionPending).toBe(false);
  });

  it('a failing action keeps the run at its step and clears the busy flag', async () => {
    const { m } = managerWith([tutorial('t', [{ action: () => Promise.reject(new Error('no')) }, {}])]);
    m.start('t');
    await m.next();
    expect(m.open).toBe(true);
    expect(m.currentStep).toBe(0);
    expect(m.actionPending).toBe(false);
  });

  it('before runs on entry with the host', async () => {
    const before = vi.fn();
    const { m } = managerWith([tutorial('t', [{}, { before }])]);
    m.start('t');
    await m.next();
    expect(before).toHaveBeenCalledWith(host);
  });
});

describe('tutorial files and catalog', () => {
  const records = getAuthorTutorialRecords();

  it('compiles welcome then workspaces with the step tables of the files', () => {
    expect(records.map((r) => r.id)).toEqual(['welcome', 'workspaces']);
    const catalog = loadTutorialCatalog({});
    const welcome = catalog[0];
    expect(welcome.steps.map((s) => s.id)).toEqual([
      'intro',
      'file-explorer',
      'pathbar-new',
      'pathbar-view-mode',
      'pathbar-sort-filter',
      'pathbar-view-config',
      'pathbar-search',
      'navigator-favorites',
      'right-panel',
      'center-tab-groups',
      'split-tab-groups',
      'panel-toggles',
      'settings-help',
      'outro',
    ]);
    expect(welcome.nextTutorialId).toBe('workspaces');
    expect(welcome.nextTutorialLabel).toBe('Workspaces');
    expect(catalog[1].steps.map((s) => s.id)).toEqual([
      'intro',
      'navigator-workspaces',
      'automatic-workspace',
      'saved-view',
      'add-property',
      'select-markdown',
      'open-editor',
      'select-csv',
      'preview-module',
      'file-note-module',
      'outro',
    ]);
    for (const t of catalog) for (const s of t.steps) expect(s.advance).toBeUndefined();
  });

  it('named handlers resolve; unknown names give no handler; before actions run in order', async () => {
    const seed = vi.fn();
    const catalog = loadTutorialCatalog({ createAndSeedDemoWorkspace: seed });
    const ws = catalog[1];
    expect(ws.steps[2].action).toBe(seed);
    expect(ws.steps[2].primaryLabel).toBe('Add Tags Property');
    expect(ws.steps[4].action).toBeUndefined(); // selectDemoMarkdown not given here
    const reveal = vi.fn();
    await ws.steps[1].before!({ ...host, revealModule: reveal });
    expect(reveal).toHaveBeenCalledWith('korvel.module.navigator', { position: 'left' });
    const dropped = loadTutorialCatalog({}, [
      {
        ...records[0],
        steps: [{ id: 'x', surface: 'tour', title: '', description: '', advance: { on: 'event', event: 'e', when: 'p' } as never }],
      },
    ]);
    expect(dropped[0].steps[0].advance).toBeUndefined();
  });

  it('a target is the first visible element with its id', () => {
    document.body.innerHTML = `
      <div data-tour="file-browser" id="hidden" style="display:none"></div>
      <div hidden><div data-tour="file-browser" id="inside-hidden"></div></div>
      <div data-tour="file-browser" id="zero"></div>
      <div data-tour="file-browser" id="shown"></div>`;
    const size = (el: Element, w: number) => (el.getClientRects = () => (w ? [{ width: w, height: 10 }] : []) as never);
    for (const el of document.querySelectorAll('[data-tour]')) size(el, el.id === 'zero' ? 0 : 20);
    expect(resolveTourTarget('file-browser')?.id).toBe('shown');
    expect(resolveTourTarget('markdown-editor')).toBeNull();
  });

  it('the view-mode step points at the view configuration button until the toolbar has its own control', () => {
    document.body.innerHTML = `<button data-tour="pathbar-view-config" id="config"></button>`;
    const boxed = () => {
      for (const el of document.querySelectorAll('[data-tour]')) el.getClientRects = () => [{ width: 20, height: 10 }] as never;
    };
    boxed();
    const step = loadTutorialCatalog({})[0].steps.find((s) => s.id === 'pathbar-view-mode')!;
    expect(step.target?.()?.id).toBe('config');
    document.body.insertAdjacentHTML('afterbegin', `<div data-tour="pathbar-view-mode" id="group"></div>`);
    boxed();
    expect(step.target?.()?.id).toBe('group');
    expect(resolveTourTargetOrStandIn('pathbar-search')).toBeNull();
  });

  it('checklist, tour indices and dialog labels', () => {
    const [welcome, workspaces] = loadTutorialCatalog({});
    expect(
      tutorialChecklist(welcome, false, 4)
        .map((i) => i.state)
        .slice(0, 6),
    ).toEqual(['done', 'done', 'done', 'done', 'current', 'todo']);
    expect(tutorialChecklist(welcome, true, undefined).every((i) => i.state === 'done')).toBe(true);
    expect(tutorialChecklist(welcome, false, undefined)[0].state).toBe('current');
    expect(getTourStepDefs(welcome)).toHaveLength(12);
    expect(tourStepIndexForManagerStep(welcome, 1)).toBe(0);
    expect(tourStepIndexForManagerStep(welcome, 13)).toBe(12);
    expect(getTourStepDefs(workspaces)[1].nextButtonText).toBe('Add Tags Property');
    // The welcome tour ends on a dialog, so none of its spotlight cards is the end; a tour step that
    // is the tutorial's last keeps the kit's "Finish".
    expect(new Set(getTourStepDefs(welcome).map((d) => d.nextButtonText))).toEqual(new Set(['Next']));
    const endsOnTour = { ...welcome, steps: welcome.steps.slice(0, 13) };
    expect(getTourStepDefs(endsOnTour).at(-1)?.nextButtonText).toBeUndefined();
    expect(modalConfirmLabel(welcome, 0)).toBe('Next');
    expect(modalConfirmLabel(welcome, 13)).toBe('Workspaces');
    expect(modalConfirmLabel(workspaces, 10)).toBe('Finish');
  });
});

describe('completion record and launch gates', () => {
  afterEach(() => vi.useRealTimers());

  it('reads the map once and writes it whole on completion', async () => {
    const set = vi.fn(() => Promise.resolve());
    const store = await loadCompletionStore({ get: () => Promise.resolve({ welcome: 5, bad: 'x' }), set }, () => 42);
    expect(store.isCompleted('welcome')).toBe(true);
    expect(store.isCompleted('bad')).toBe(false);
    store.markCompleted('workspaces');
    expect(set).toHaveBeenCalledWith('completion', { welcome: 5, workspaces: 42 });
    const empty = await loadCompletionStore({ get: () => Promise.reject(new Error('x')), set });
    expect(empty.isCompleted('welcome')).toBe(false);
  });

  function gateHost(over: Partial<LaunchGateHost> = {}): LaunchGateHost & { order: string[] } {
    const order: string[] = [];
    return {
      order,
      invoke: (async (cmd: string) => (cmd === 'is_macos_cmd' ? true : { granted: false })) as LaunchGateHost['invoke'],
      showFullDiskAccessReminder: () => true,
      openFullDiskAccessDialog: async () => void order.push('fda'),
      maybeAutoOpenWhatsNew: async () => void order.push('whats-new'),
      hasOpenModal: () => false,
      tutorials: { open: false, isCompleted: () => false, start: (id) => (order.push(`start:${id}`), true) },
      ...over,
    };
  }

  it('runs Full Disk Access, then What\u2019s New, then the welcome tutorial; never the reminder off macOS', async () => {
    const mac = gateHost();
    await runLaunchGates(mac);
    expect(mac.order).toEqual(['fda', 'whats-new', 'start:welcome']);
    const linux = gateHost({ invoke: (async () => false) as LaunchGateHost['invoke'] });
    await runLaunchGates(linux);
    expect(linux.order).toEqual(['whats-new', 'start:welcome']);
  });

  it('the welcome gate waits for open dialogs and never restarts a completed tutorial', async () => {
    vi.useFakeTimers();
    let modal = true;
    const waiting = gateHost({ hasOpenModal: () => modal });
    const done = runWelcomeGate(waiting);
    await vi.advanceTimersByTimeAsync(500);
    expect(waiting.order).toEqual([]);
    modal = false;
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(waiting.order).toEqual(['start:welcome']);
    const completed = gateHost({ tutorials: { open: false, isCompleted: () => true, start: () => true } });
    await runWelcomeGate(completed);
    expect(completed.order).toEqual([]);
  });
});

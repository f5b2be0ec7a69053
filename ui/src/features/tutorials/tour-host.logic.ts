// What the tour host shows of a run: the tour steps of a tutorial and where the manager's step
// stands among them, and which steps are dialogs.
import type { TourPlacement, TourStep } from 'ostrelan-ui';
import type { Tutorial, TutorialStep } from './tutorial-types';

export const isTourSurfaceStep = (step: TutorialStep | null | undefined): boolean => step?.surface === 'tour';
export const isModalSurfaceStep = (step: TutorialStep | null | undefined): boolean => step?.surface === 'modal';
export const isWelcomeIntroStep = (tutorial: Tutorial | null | undefined, step: TutorialStep | null | undefined): boolean =>
  tutorial?.id === 'welcome' && step?.id === 'intro';

/** The tutorial's tour steps in the UI kit's form. The kit labels its own last step "Finish"; a
 *  tour step that a dialog step follows is not the tutorial's end, so it reads "Next". */
export function getTourStepDefs(tutorial: Tutorial): TourStep[] {
  const last = tutorial.steps.length - 1;
  return tutorial.steps.flatMap((s, i) => {
    if (!isTourSurfaceStep(s)) return [];
    const def: TourStep = {
      target: () => s.target?.() ?? null,
      title: s.title,
      description: s.description,
      placement: s.placement as TourPlacement | undefined,
    };
    if (s.primaryLabel) def.nextButtonText = s.primaryLabel;
    else if (i < last) def.nextButtonText = 'Next';
    return [def];
  });
}

/** The number of tour steps before the manager's step: the tour's index for it. */
export function tourStepIndexForManagerStep(tutorial: Tutorial, step: number): number {
  let n = 0;
  for (let i = 0; i < step && i < tutorial.steps.length; i++) if (isTourSurfaceStep(tutorial.steps[i])) n++;
  return n;
}

/** The confirm label of a dialog step: Next, Finish on the last, or the follow-on's label. */
export function modalConfirmLabel(tutorial: Tutorial, step: number): string {
  if (step < tutorial.steps.length - 1) return 'Next';
  if (tutorial.nextTutorialId) return tutorial.nextTutorialLabel || 'Next';
  return 'Finish';
}

export const TEARDOWN_TITLE = 'Delete the demo Workspace Folder?';
export const TEARDOWN_TEXT =
  'We created a demo Workspace Folder called \u201cKorvel Demo\u201d in your home folder. Keep it to keep exploring, or delete it.';

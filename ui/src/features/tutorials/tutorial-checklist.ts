// The steps of a tutorial as its dialog lists them: done, current or to come.
import type { Tutorial } from './tutorial-types';

export type ChecklistState = 'done' | 'current' | 'todo';

export function tutorialChecklist(
  tutorial: Tutorial,
  completed: boolean,
  resumeStep: number | undefined,
): { id: string; title: string; state: ChecklistState }[] {
  const position = completed ? tutorial.steps.length : (resumeStep ?? 0);
  return tutorial.steps.map((s, i) => ({
    id: s.id,
    title: s.title,
    state: completed || i < position ? 'done' : i === position ? 'current' : 'todo',
  }));
}

// The runtime form of the tutorials: what the catalog is made of and what steps run against.
import type { TutorialTrigger } from '../../authoring/author-types';

export type DockSide = 'left' | 'right' | 'bottom';

/** What step preparations and actions run against (the window's facade). */
export interface TutorialHostFacade {
  revealModule(moduleType: string, options?: { position?: DockSide }): unknown;
  navigateTo(path: string): void;
  isModuleVisible(moduleType: string): boolean;
}

export interface TutorialStepAdvance {
  on: 'next' | 'event' | 'either';
  event?: string;
  when?: (payload: unknown) => boolean;
}

export interface TutorialStep {
  id: string;
  surface: 'modal' | 'tour';
  title: string;
  description: string;
  placement?: string;
  before?: (host: TutorialHostFacade) => Promise<void> | void;
  action?: (host: TutorialHostFacade) => Promise<void> | void;
  primaryLabel?: string;
  target?: () => HTMLElement | null;
  /** The tour target id the step points at (kept for the author tools and tests). */
  targetId?: string;
  advance?: TutorialStepAdvance;
}

export interface Tutorial {
  id: string;
  title: string;
  description: string;
  icon: string;
  trigger: TutorialTrigger;
  steps: TutorialStep[];
  nextTutorialId?: string;
  nextTutorialLabel?: string;
}

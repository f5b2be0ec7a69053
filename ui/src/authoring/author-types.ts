// The content-author window's records and the event protocol between it and the main window.

export interface HelpSpotContent {
  label: string;
  shortDescription: string;
  extendedDescription: string;
  docSlug?: string;
  popoverPlacement?: string;
}

export interface AuthorSourceLoc {
  file: string;
  line: number;
  column: number;
}

export interface AuthorHelpSpotRecord {
  id: string;
  hostFile: string;
  content: HelpSpotContent;
  tourTargetId?: string;
  sourceLoc?: AuthorSourceLoc;
}

export type TutorialSurface = 'modal' | 'tour';

export type TutorialBeforeAction =
  { type: 'revealModule'; moduleType: string; position?: 'left' | 'right' | 'bottom' } | { type: 'navigateTo'; path: string };

export interface TutorialAdvance {
  on: 'next' | 'event' | 'either';
  event?: string;
}

export interface AuthorTutorialStepRecord {
  id: string;
  surface: TutorialSurface;
  title: string;
  description: string;
  tourTargetId?: string;
  placement?: string;
  primaryLabel?: string;
  beforeActions?: TutorialBeforeAction[];
  handler?: string;
  actionHandler?: string;
  advance?: TutorialAdvance;
  hostFile?: string;
  sourceLoc?: AuthorSourceLoc;
}

export type TutorialTrigger = { kind: 'manual' } | { kind: 'first-run' } | { kind: 'event'; event: string; once: true };

export interface AuthorTutorialRecord {
  id: string;
  title: string;
  description: string;
  icon: string;
  trigger: TutorialTrigger;
  nextTutorialId?: string;
  nextTutorialLabel?: string;
  steps: AuthorTutorialStepRecord[];
}

export interface AuthorFileSnapshot {
  path: string;
  modified: number;
  size: number;
}

export type AuthorSectionId = 'help' | 'tutorials';
export type AuthorPickMode = 'help' | 'tutorial';

export const AUTHOR_EVENTS = {
  arm: 'ostrelan-colored://author/selection-arm',
  disarm: 'ostrelan-colored://author/selection-disarm',
  picked: 'ostrelan-colored://author/selection-picked',
  pickFailed: 'ostrelan-colored://author/selection-pick-failed',
  cancel: 'ostrelan-colored://author/selection-cancel',
} as const;

export interface AuthorSelectionArmPayload {
  sessionId: string;
  mode: AuthorPickMode;
}

export interface AuthorSelectionPickPayload {
  sessionId: string;
  mode: AuthorPickMode;
  dataHelpId: string | null;
  helpId: string | null;
  dataTour: string | null;
  tourTargetId: string | null;
  tagName: string;
  ariaLabel: string | null;
  className: string;
  textPreview: string;
  sourceLoc: AuthorSourceLoc | null;
  hostFileHint: string | null;
}

export interface AuthorSelectionPickFailedPayload {
  sessionId: string;
  message: string;
}

export const HELP_SPOTS_FILE = 'src/authoring/help-spots.json';
export const tutorialFile = (id: string) => `src/authoring/tutorials/${id}.json`;

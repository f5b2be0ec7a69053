// Why the last in-place rename was refused, kept for the folder visit it happened in: once the pane
// shows another folder (or the same one again by a new navigation) the notice is gone.
export interface RenameNoticeNavigation {
  readonly navigationRevision: number;
}

export class RenameNotice {
  #notice = $state.raw<{ message: string; revision: number } | null>(null);
  readonly #navigation: () => RenameNoticeNavigation;

  constructor(navigation: () => RenameNoticeNavigation) {
    this.#navigation = navigation;
  }

  /** The notice of the folder shown now, or null. */
  get message(): string | null {
    const notice = this.#notice;
    return notice && notice.revision === this.#navigation().navigationRevision ? notice.message : null;
  }

  /** Records a refusal (a message) or a success (null) in the folder shown now. */
  report(message: string | null): void {
    this.#notice = message === null ? null : { message, revision: this.#navigation().navigationRevision };
  }

  dismiss(): void {
    this.#notice = null;
  }
}

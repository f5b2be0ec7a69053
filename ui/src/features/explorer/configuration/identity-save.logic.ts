// Saving an identity (a saved view's or a property's name and icon) from an editor: names are trimmed
// and required, saves run one after another, and a pending edit is cleared only by the save that
// belongs to it, so a newer edit is never overwritten by an older answer.

export interface IdentityTexts {
  required: string;
  failed: string;
}

export const SAVED_VIEW_IDENTITY_TEXTS: IdentityTexts = { required: 'View name is required', failed: 'Could not save view' };
export const PROPERTY_IDENTITY_TEXTS: IdentityTexts = { required: 'Property name is required', failed: 'Could not save property' };

/** What a save answers: true when stored, false when the target is gone. A throw counts as failed. */
export type IdentitySave = (patch: { name?: string; icon?: string | null }) => Promise<boolean>;

export type NameCommit = { kind: 'none' } | { kind: 'error'; message: string } | { kind: 'save'; name: string };

/** What leaving the name field does with the typed text. */
export function commitName(typed: string, current: string, texts: IdentityTexts): NameCommit {
  const name = typed.trim();
  if (name === '') return { kind: 'error', message: texts.required };
  if (name === current) return { kind: 'none' };
  return { kind: 'save', name };
}

export class IdentitySaveQueue {
  #tail: Promise<unknown> = Promise.resolve();
  #edit = 0;
  /** The name being saved, shown until its own save finishes. */
  pendingName: string | null = null;

  constructor(
    private readonly save: IdentitySave,
    private readonly texts: IdentityTexts,
    private readonly report: (message: string) => void,
  ) {}

  /** Queues a save; resolves true when it was stored. */
  enqueue(patch: { name?: string; icon?: string | null }): Promise<boolean> {
    const edit = ++this.#edit;
    if (patch.name !== undefined) this.pendingName = patch.name;
    const run = this.#tail.then(async () => {
      let ok = false;
      try {
        ok = await this.save(patch);
      } catch {
        ok = false;
      }
      if (!ok) this.report(this.texts.failed);
      if (edit === this.#edit) this.pendingName = null;
      return ok;
    });
    this.#tail = run.catch(() => undefined);
    return run;
  }
}

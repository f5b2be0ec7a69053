// The drafts and the save queue of the in-menu editor of a Workspace Folder's name, icon and tint. A
// draft is dropped after its save settles only when no newer draft of that field was made meanwhile.
import type { CustomColor } from '$shared/color/custom-color';
import { workspaceFolderLeafName, type WorkspaceIdentityPatch } from './workspace-identity';

export const IDENTITY_SAVE_FAILED = 'Could not save Workspace Folder';

type Field = 'name' | 'icon' | 'iconColor';

interface Draft<T> {
  value: T;
  revision: number;
}

/** The known workspace entry's identity fields. */
export interface KnownIdentity {
  name?: string | null;
  icon?: string | null;
  iconColor?: CustomColor | null;
}

export interface WorkspaceIdentityEditorHost {
  /** The entry as the known-workspace list holds it now. */
  known(): KnownIdentity | null;
  /** The workspace manager's `updateWorkspaceIdentity`: false (or a rejection) is a failure. */
  update(path: string, patch: WorkspaceIdentityPatch): Promise<boolean>;
}

const sameColor = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

export class WorkspaceIdentityEditorState {
  readonly path: string;
  error = $state('');
  #drafts = $state<{ name?: Draft<string>; icon?: Draft<string | null>; iconColor?: Draft<CustomColor | null> }>({});
  #revision = 0;
  #queue: Promise<unknown> = Promise.resolve();
  #host: WorkspaceIdentityEditorHost;

  constructor(path: string, host: WorkspaceIdentityEditorHost) {
    this.path = path;
    this.#host = host;
  }

  get leafName(): string {
    return workspaceFolderLeafName(this.path);
  }

  /** The stored name; empty when it is only the folder's leaf name. */
  get persistedName(): string {
    const name = this.#host.known()?.name?.trim() ?? '';
    return name === this.leafName ? '' : name;
  }

  get name(): string {
    return this.#drafts.name?.value ?? this.persistedName;
  }
  get icon(): string | null {
    return this.#drafts.icon ? this.#drafts.icon.value : (this.#host.known()?.icon ?? null);
  }
  get iconColor(): CustomColor | null {
    return this.#drafts.iconColor ? this.#drafts.iconColor.value : (this.#host.known()?.iconColor ?? null);
  }

  typeName(value: string): void {
    this.#drafts.name = { value, revision: ++this.#revision };
    this.error = '';
  }

  /** Leaving the name field: a changed trimmed name is saved (an empty one clears the name). */
  commitName(): void {
    const draft = this.#drafts.name;
    if (!draft) return;
    const name = draft.value.trim();
    if (name === this.persistedName) {
      delete this.#drafts.name;
      return;
    }
    this.#enqueue('name', draft.revision, { name: name || null });
  }

  /** Escape: the draft goes and a later settle of an older save keeps its hands off the field. */
  discardName(): void {
    this.#revision++;
    delete this.#drafts.name;
  }

  chooseIcon(icon: string | null): void {
    const next = icon?.trim() ? icon.trim() : null;
    if ((this.#host.known()?.icon ?? null) === next && !this.#drafts.icon) return;
    const revision = ++this.#revision;
    this.#drafts.icon = { value: next, revision };
    this.#enqueue('icon', revision, { icon: next });
  }

  chooseColor(color: CustomColor | null): void {
    if (sameColor(this.#host.known()?.iconColor, color) && !this.#drafts.iconColor) return;
    const revision = ++this.#revision;
    this.#drafts.iconColor = { value: color, revision };
    this.#enqueue('iconColor', revision, { iconColor: color });
  }

  /** Settles when every queued save has run (the menu may close before). */
  settled(): Promise<unknown> {
    return this.#queue;
  }

  #enqueue(field: Field, revision: number, patch: WorkspaceIdentityPatch): void {
    this.#queue = this.#queue.then(async () => {
      let ok = false;
      try {
        ok = (await this.#host.update(this.path, patch)) === true;
      } catch {
        ok = false;
      }
      if (!ok) this.error = IDENTITY_SAVE_FAILED;
      const current = this.#drafts[field];
      if (current && current.revision <= revision) delete this.#drafts[field];
    });
  }
}

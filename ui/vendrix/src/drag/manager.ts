// The one block drag session of the application: a press on a grip becomes a drag after 10 pixels of
// travel (before that it is a click), a ghost of the row follows the pointer, every move resolves the
// drop anew and shows its indicator, and the release executes it through the editor.
import { isColumnLayoutIntentOffered, type ColumnLayoutIntent } from '../model/layout';
import type { MarkdownEditor } from '../state/controller';
import { resolveDrop, type Box, type Indicator, type RowBox, type ScopeBox } from './geometry';
import { sidePlacementAllowed } from './viewport';

export const DRAG_TREE_ID = 'md-editor-document-tree';
export const ROOT_SCOPE_ID = 'md-editor-document-root';
const THRESHOLD = 10;

/** Elements on which a press never starts a drag. */
const NO_DRAG =
  'input, select, textarea, a, label, [role="link"], [role="textbox"], [role="checkbox"], [role="radio"], [role="menuitem"], [role="tab"], [role="switch"]';

export interface DragStart {
  editor: MarkdownEditor;
  blockId: string;
  /** A synthetic block's grip only supports the click. */
  clickOnly: boolean;
  row: HTMLElement;
  /** The element that holds the editor's drag tree (the document scope). */
  root: HTMLElement;
  onDragStart?: () => void;
}

interface Session extends DragStart {
  pointerId: number;
  startX: number;
  startY: number;
  dragging: boolean;
  grabDx: number;
  grabDy: number;
  ghost: HTMLElement | null;
  indicator: HTMLElement | null;
  drop: ColumnLayoutIntent | null;
  cache: Map<string, boolean>;
  nested: boolean;
  /** The pointer position waiting for the next frame's drop resolution. */
  pending: { x: number; y: number } | null;
  frame: number | null;
}

function boxOf(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

/** The rows and scopes of one editor's drag tree, measured now. */
export function measureDragTree(root: HTMLElement, dragged: HTMLElement | null): { rows: RowBox[]; scopes: ScopeBox[] } {
  const side = sidePlacementAllowed();
  // Segments of a long document that are not displayed (windowed layout) take no part.
  const laidOut = (el: HTMLElement) => !el.closest('[data-vx-offscreen]');
  const scopeEls = [root, ...Array.from(root.querySelectorAll<HTMLElement>('[data-vx-scope]')).filter(laidOut)];
  const scopes: ScopeBox[] = scopeEls.map((el) => {
    let depth = 0;
    for (let p = el.parentElement?.closest('[data-vx-scope]'); p && root.contains(p); p = p.parentElement?.closest('[data-vx-scope]'))
      depth++;
    const laneId = el.dataset.vxLane;
    return {
      id: el.dataset.vxScope ?? ROOT_SCOPE_ID,
      scope: laneId ? { kind: 'lane', laneId } : { kind: 'document' },
      box: boxOf(el),
      depth,
      ...(laneId ? { laneId, groupId: el.dataset.vxGroup } : {}),
      sidePlacement: side,
    };
  });
  const rows: RowBox[] = Array.from(root.querySelectorAll<HTMLElement>('[data-vx-drag-item]'))
    .filter(laidOut)
    .map((el) => ({
      id: el.dataset.blockId ?? '',
      depth: Number(el.dataset.depth ?? 0),
      box: boxOf(el),
      scopeId: el.parentElement?.closest<HTMLElement>('[data-vx-scope]')?.dataset.vxScope ?? ROOT_SCOPE_ID,
      excluded: !!dragged && (el === dragged || dragged.contains(el)),
    }));
  return { rows, scopes };
}

function paintIndicator(el: HTMLElement, ind: Indicator): void {
  const colour =
    ind.style === 'layout'
      ? 'var(--semantic-success, #2a8)'
      : ind.style === 'nest'
        ? 'var(--accent-secondary, #a5f)'
        : ind.style === 'outdent'
          ? 'var(--semantic-warning, #d90)'
          : 'var(--accent-primary, #48f)';
  el.className = `kor-vx-drop-indicator kor-vx-drop-indicator--${ind.style}`;
  el.dataset.style = ind.style;
  Object.assign(el.style, {
    position: 'fixed',
    left: `${ind.left}px`,
    top: `${ind.top}px`,
    width: `${ind.width}px`,
    height: `${ind.height}px`,
    background: colour,
    borderRadius: '2px',
    pointerEvents: 'none',
    zIndex: '10000',
    display: 'block',
  });
  el.replaceChildren(
    ...ind.ticks.map((t) => {
      const tick = document.createElement('span');
      Object.assign(tick.style, {
        position: 'absolute',
        left: `${t.left - ind.left}px`,
        top: '0',
        width: `${t.width}px`,
        height: '3px',
        background: colour,
        opacity: '0.5',
      });
      return tick;
    }),
  );
}

class BlockDragManager {
  private session: Session | null = null;
  private suppressClick = false;

  get active(): boolean {
    return !!this.session?.dragging;
  }
  get currentDrop(): ColumnLayoutIntent | null {
    return this.session?.drop ?? null;
  }

  /** A press on a grip. Returns false when no session starts (wrong button, or on a control). */
  begin(e: PointerEvent, start: DragStart): boolean {
    if (e.button !== 0 || this.session) return false;
    const t = e.target as Element | null;
    if (t?.closest(NO_DRAG)) return false;
    if (start.clickOnly) return false;
    const rect = start.row.getBoundingClientRect();
    this.session = {
      ...start,
      pointerId: e.pointerId,
      startX: e.clientX,
      startY: e.clientY,
      dragging: false,
      grabDx: e.clientX - rect.left,
      grabDy: e.clientY - rect.top,
      ghost: null,
      indicator: null,
      drop: null,
      cache: new Map(),
      nested: !!start.editor && isNested(start.editor, start.blockId),
      pending: null,
      frame: null,
    };
    window.addEventListener('pointermove', this.onMove, true);
    window.addEventListener('pointerup', this.onUp, true);
    window.addEventListener('pointercancel', this.onCancel, true);
    window.addEventListener('keydown', this.onKey, true);
    return true;
  }

  /** Whether the click that follows a finished drag should be ignored (once). */
  consumeClickSuppression(): boolean {
    const s = this.suppressClick;
    this.suppressClick = false;
    return s;
  }

  private onMove = (e: PointerEvent) => {
    const s = this.session;
    if (!s || e.pointerId !== s.pointerId) return;
    if (!s.dragging) {
      if (Math.hypot(e.clientX - s.startX, e.clientY - s.startY) < THRESHOLD) return;
      this.startDrag(s);
    }
    e.preventDefault();
    if (s.ghost) {
      s.ghost.style.left = `${e.clientX - s.grabDx}px`;
      s.ghost.style.top = `${e.clientY - s.grabDy}px`;
    }
    // The rows are measured once per frame however fast the pointer moves.
    s.pending = { x: e.clientX, y: e.clientY };
    if (s.frame === null)
      s.frame = requestAnimationFrame(() => {
        s.frame = null;
        if (this.session === s && s.pending) this.update(s, s.pending.x, s.pending.y);
      });
  };

  private startDrag(s: Session) {
    s.dragging = true;
    s.onDragStart?.();
    s.row.classList.add('kor-vx-row--dragging');
    s.row.dataset.dragging = 'true';
    const rect = s.row.getBoundingClientRect();
    const ghost = s.row.cloneNode(true) as HTMLElement;
    ghost.removeAttribute('data-vx-drag-item');
    ghost.querySelectorAll('[data-vx-drag-item], [data-vx-scope], [contenteditable], [id], [tabindex]').forEach((n) => {
      n.removeAttribute('data-vx-drag-item');
      n.removeAttribute('data-vx-scope');
      n.removeAttribute('id');
      n.removeAttribute('tabindex');
      if (n.hasAttribute('contenteditable')) n.setAttribute('contenteditable', 'false');
    });
    ghost.classList.add('kor-vx-drag-ghost');
    Object.assign(ghost.style, {
      position: 'fixed',
      width: `${rect.width}px`,
      left: `${rect.left}px`,
      top: `${rect.top}px`,
      opacity: '0.6',
      pointerEvents: 'none',
      zIndex: '10001',
    });
    ghost.setAttribute('aria-hidden', 'true');
    document.body.appendChild(ghost);
    s.ghost = ghost;
    const ind = document.createElement('div');
    ind.className = 'kor-vx-drop-indicator';
    ind.style.display = 'none';
    document.body.appendChild(ind);
    s.indicator = ind;
  }

  private allowed(s: Session, intent: ColumnLayoutIntent): boolean {
    const key = JSON.stringify(intent);
    let ok = s.cache.get(key);
    if (ok === undefined) {
      ok = !s.editor.readOnly && isColumnLayoutIntentOffered(s.editor.document, intent);
      s.cache.set(key, ok);
    }
    return ok;
  }

  private update(s: Session, x: number, y: number) {
    const { rows, scopes } = measureDragTree(s.root, s.row);
    const r = resolveDrop(x, y, rows, scopes, { draggedId: s.blockId, draggedNested: s.nested, allowed: (i) => this.allowed(s, i) });
    s.drop = r?.intent ?? null;
    if (!s.indicator) return;
    if (r) paintIndicator(s.indicator, r.indicator);
    else s.indicator.style.display = 'none';
  }

  private onUp = (e: PointerEvent) => {
    const s = this.session;
    if (!s || e.pointerId !== s.pointerId) return;
    if (s.dragging) {
      this.update(s, e.clientX, e.clientY);
      const drop = s.drop;
      this.suppressClick = true;
      setTimeout(() => (this.suppressClick = false), 0);
      this.end();
      if (drop) s.editor.applyColumnLayoutIntent(drop);
      return;
    }
    this.end();
  };

  private onCancel = (e: PointerEvent) => {
    if (this.session && e.pointerId === this.session.pointerId) this.end();
  };
  private onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && this.session?.dragging) {
      e.preventDefault();
      e.stopPropagation();
      this.end();
    }
  };

  /** Resets everything: listeners, ghost, indicator and the dragging mark. */
  end(): void {
    const s = this.session;
    this.session = null;
    window.removeEventListener('pointermove', this.onMove, true);
    window.removeEventListener('pointerup', this.onUp, true);
    window.removeEventListener('pointercancel', this.onCancel, true);
    window.removeEventListener('keydown', this.onKey, true);
    if (!s) return;
    if (s.frame !== null) cancelAnimationFrame(s.frame);
    s.ghost?.remove();
    s.indicator?.remove();
    s.row.classList.remove('kor-vx-row--dragging');
    delete s.row.dataset.dragging;
  }
}

function isNested(editor: MarkdownEditor, id: string): boolean {
  const walk = (list: typeof editor.document.blocks, parent: boolean): boolean | null => {
    for (const b of list) {
      if (b.id === id) return parent;
      const sub = b.children ? walk(b.children, b.type !== 'column' && b.type !== 'columns') : null;
      if (sub !== null) return sub;
    }
    return null;
  };
  return !!walk(editor.document.blocks, false);
}

export const blockDragManager = new BlockDragManager();

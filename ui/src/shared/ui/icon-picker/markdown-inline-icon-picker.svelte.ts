// The one inline icon picker session of the Markdown editor: a new request replaces the current one,
// and a session can only be ended by its own id.

export interface MarkdownInlineIconRequest {
  mode: 'insert' | 'replace';
  query: string;
  currentIcon?: string;
  anchorRect: { top: number; left: number; bottom: number; right: number; width: number; height: number };
  select: (icon: string) => void;
  cancel: () => void;
}

export interface MarkdownInlineIconSession {
  id: number;
  request: MarkdownInlineIconRequest;
}

class MarkdownInlineIconPickerState {
  session = $state<MarkdownInlineIconSession | null>(null);
  #next = 1;

  open = (request: MarkdownInlineIconRequest): (() => void) => {
    const id = this.#next++;
    this.session = { id, request };
    return () => {
      if (this.session?.id === id) this.session = null;
    };
  };

  select = (id: number, icon: string): void => {
    const s = this.session;
    if (!s || s.id !== id) return;
    this.session = null;
    s.request.select(icon);
  };

  cancel = (id: number): void => {
    const s = this.session;
    if (!s || s.id !== id) return;
    this.session = null;
    s.request.cancel();
  };
}

export const markdownInlineIconPicker = new MarkdownInlineIconPickerState();
export const markdownInlineIconHooks = { openPicker: markdownInlineIconPicker.open };

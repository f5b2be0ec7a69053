// HTML files: one document per path for the whole run (an HTML file opened again shows the same,
// possibly edited, text), a rendered and a raw mode, and the preview document the rendered frame
// shows.
import type { PluginFileEntry } from '$plugins/host/types';
import { EditableTextDocument } from '../text-document.svelte';

export class HtmlDocumentController extends EditableTextDocument {
  mode = $state<'rendered' | 'raw'>('rendered');
  loaded = $state(false);

  constructor() {
    super(null);
  }

  /** Returns at once when this path is already loading or loaded; the HTML surface checks the size itself. */
  async loadFile(file: PluginFileEntry): Promise<void> {
    if (this.file?.path === file.path && (this.loading || this.loaded)) return;
    this.file = file;
    // Bigger files are never read (the surface shows why).
    if (this.isTooLarge) return;
    if (await this.readIntoDocument()) this.loaded = true;
  }

  setMode(mode: 'rendered' | 'raw'): void {
    this.mode = mode;
  }

  override revert(): void {
    super.revert();
    this.error = null;
    this.refusal = null;
  }
}

export class HtmlDocumentRegistry {
  #docs = new Map<string, HtmlDocumentController>();
  get(file: PluginFileEntry): HtmlDocumentController {
    let doc = this.#docs.get(file.path);
    if (!doc) {
      doc = new HtmlDocumentController();
      this.#docs.set(file.path, doc);
    }
    void doc.loadFile(file);
    return doc;
  }
}

export const htmlDocumentRegistry = new HtmlDocumentRegistry();

const escapeAttr = (v: string) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

const SCROLLBAR_STYLE =
  '::-webkit-scrollbar{width:10px;height:10px}::-webkit-scrollbar-track,::-webkit-scrollbar-corner,::-webkit-resizer{background:#111111}' +
  '::-webkit-scrollbar-thumb{background:#1f1f1f}::-webkit-scrollbar-thumb:hover{background:rgba(0,0,0,0.82)}' +
  'html{scrollbar-width:thin;scrollbar-color:#1f1f1f #111111}';

/**
 * The document the rendered frame shows: the source with a head fragment (a base element for the
 * file's folder and thin dark scroll bars). The content policy is not in the document: the local-file
 * scheme sends it as a response header, which no markup before it can escape.
 */
export function buildHtmlPreviewDocument(source: string, baseUrl: string): string {
  const fragment = `<base href="${escapeAttr(baseUrl)}"><style data-korvel-preview-scrollbars>${SCROLLBAR_STYLE}</style>`;
  const head = /<head(\s[^>]*)?>/i.exec(source);
  if (head) return source.slice(0, head.index + head[0].length) + fragment + source.slice(head.index + head[0].length);
  const html = /<html(\s[^>]*)?>/i.exec(source);
  if (html) return source.slice(0, html.index + html[0].length) + `<head>${fragment}</head>` + source.slice(html.index + html[0].length);
  return `<!DOCTYPE html><html><head>${fragment}</head><body>${source}</body></html>`;
}

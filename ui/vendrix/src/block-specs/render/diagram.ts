// The diagram renderer of "mermaid" code blocks: loaded on first use, strict security, a neutral theme,
// nothing rendered at start-up and no error drawings (a failure is shown as its message).
type Renderer = { render(id: string, code: string): Promise<{ svg: string }> };

let loading: Promise<Renderer> | null = null;
let counter = 0;

export function isDiagramLanguage(language: string | null | undefined): boolean {
  return (language ?? '').toLowerCase() === 'mermaid';
}

function load(): Promise<Renderer> {
  if (!loading) {
    loading = import('mermaid').then((m) => {
      const mermaid = m.default;
      mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: 'neutral', suppressErrorRendering: true });
      return mermaid as unknown as Renderer;
    });
    loading.catch(() => (loading = null));
  }
  return loading;
}

export type DiagramResult = { ok: true; svg: string; id: string } | { ok: false; message: string };

export async function renderDiagram(code: string): Promise<DiagramResult> {
  if (code.trim() === '') return { ok: false, message: 'Failed to render diagram' };
  const id = `vendrix-mermaid-${++counter}`;
  try {
    const r = await (await load()).render(id, code);
    return { ok: true, svg: r.svg, id };
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : 'Failed to render diagram';
    return { ok: false, message };
  }
}

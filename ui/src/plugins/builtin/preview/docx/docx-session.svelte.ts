// What the Word surface shares with its toolbar: the page, the page count, the zoom and the viewer's controls.
export interface DocxViewerControls {
  previousPage(): void;
  nextPage(): void;
  zoomIn(): void;
  zoomOut(): void;
  fitWidth(): void;
  resetZoom(): void;
}

const noop = () => {};
const NOOP: DocxViewerControls = { previousPage: noop, nextPage: noop, zoomIn: noop, zoomOut: noop, fitWidth: noop, resetZoom: noop };

export class DocxPreviewSession {
  currentPage = $state(1);
  pageCount = $state(0);
  scale = $state(1);
  ready = $state(false);
  #controls: DocxViewerControls = NOOP;

  previousPage = () => this.#controls.previousPage();
  nextPage = () => this.#controls.nextPage();
  zoomIn = () => this.#controls.zoomIn();
  zoomOut = () => this.#controls.zoomOut();
  fitWidth = () => this.#controls.fitWidth();
  resetZoom = () => this.#controls.resetZoom();

  bindControls(controls: DocxViewerControls): () => void {
    this.#controls = controls;
    return () => {
      if (this.#controls === controls) this.#controls = NOOP;
    };
  }

  dispose(): void {}
}

// What the PDF surface shares with its toolbar: the page, the page count and the viewer's controls.
export interface PdfViewerControls {
  previousPage(): void;
  nextPage(): void;
  zoomIn(): void;
  zoomOut(): void;
  fitWidth(): void;
  fitPage(): void;
}

const noop = () => {};
const NOOP: PdfViewerControls = { previousPage: noop, nextPage: noop, zoomIn: noop, zoomOut: noop, fitWidth: noop, fitPage: noop };

export class PdfPreviewSession {
  currentPage = $state(1);
  pageCount = $state(0);
  ready = $state(false);
  #controls: PdfViewerControls = NOOP;

  previousPage = () => this.#controls.previousPage();
  nextPage = () => this.#controls.nextPage();
  zoomIn = () => this.#controls.zoomIn();
  zoomOut = () => this.#controls.zoomOut();
  fitWidth = () => this.#controls.fitWidth();
  fitPage = () => this.#controls.fitPage();

  bindControls(controls: PdfViewerControls): () => void {
    this.#controls = controls;
    return () => {
      if (this.#controls === controls) this.#controls = NOOP;
    };
  }

  dispose(): void {}
}

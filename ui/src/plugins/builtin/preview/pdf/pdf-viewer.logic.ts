// The PDF viewer's arithmetic: scales, fits, slot sizes and the page under the scroll offset.
export const PDF_ZOOM_STEP = 1.25;
export const PDF_MIN_SCALE = 0.25;
export const PDF_MAX_SCALE = 4;
export const PAGE_NUMBER_TOLERANCE = 12;

export const clampPdfScale = (s: number) => Math.min(PDF_MAX_SCALE, Math.max(PDF_MIN_SCALE, s));

export function computeFitWidthScale(containerWidth: number, pageWidth: number): number {
  if (containerWidth <= 0 || pageWidth <= 0) return 1;
  return clampPdfScale(containerWidth / pageWidth);
}

export function computeFitPageScale(containerWidth: number, containerHeight: number, pageWidth: number, pageHeight: number): number {
  if (pageWidth <= 0 || pageHeight <= 0) return 1;
  return clampPdfScale(Math.min(containerWidth / pageWidth, containerHeight / pageHeight));
}

export const zoomInScale = (s: number) => clampPdfScale(s * PDF_ZOOM_STEP);
export const zoomOutScale = (s: number) => clampPdfScale(s / PDF_ZOOM_STEP);

export function pdfPageSlotSize(width: number, height: number, scale: number): { width: number; height: number } {
  return { width: Math.max(1, width * scale), height: Math.max(1, height * scale) };
}

export function pageNumberFromScrollTops(scrollTop: number, tops: readonly number[]): number {
  if (tops.length === 0) return 1;
  let page = 1;
  for (let i = 0; i < tops.length; i++) if (tops[i] <= scrollTop + PAGE_NUMBER_TOLERANCE) page = i + 1;
  return page;
}

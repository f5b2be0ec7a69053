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

// The column's layout: every slot has the size of page 1, with this gap between slots and this
// padding above the first and below the last.
export const PDF_COLUMN_GAP = 8;
export const PDF_COLUMN_PADDING = 8;
// Slots are built this far above and below the visible area (beyond the band a slot draws in).
export const PDF_WINDOW_OVERSCAN = 960;

export interface PdfSlotWindow {
  first: number;
  last: number;
  before: number;
  after: number;
}

// The top of page n (1-based) in the column, measured from the top of the scrolling area.
export const pdfPageTop = (page: number, slotHeight: number) => PDF_COLUMN_PADDING + (page - 1) * (slotHeight + PDF_COLUMN_GAP);

// The pages whose slots are built for a scroll offset and view height, and the room the pages before
// and after them take (the column's padding stands in for them).
export function pdfSlotWindow(
  scrollTop: number,
  viewHeight: number,
  slotHeight: number,
  pageCount: number,
  overscan = PDF_WINDOW_OVERSCAN,
): PdfSlotWindow {
  if (pageCount <= 0) return { first: 1, last: 0, before: PDF_COLUMN_PADDING, after: PDF_COLUMN_PADDING };
  const step = Math.max(1, slotHeight) + PDF_COLUMN_GAP;
  const top = Math.max(0, scrollTop - overscan - PDF_COLUMN_PADDING);
  const bottom = Math.max(0, scrollTop + Math.max(0, viewHeight) + overscan - PDF_COLUMN_PADDING);
  const first = Math.min(pageCount, Math.floor(top / step) + 1);
  const last = Math.max(first, Math.min(pageCount, Math.floor(bottom / step) + 1));
  return { first, last, before: PDF_COLUMN_PADDING + (first - 1) * step, after: PDF_COLUMN_PADDING + (pageCount - last) * step };
}

// The page under the scroll offset in a column of equal slots (as pageNumberFromScrollTops would
// find it from every slot's top).
export function pageNumberFromScrollOffset(scrollTop: number, slotHeight: number, pageCount: number): number {
  if (pageCount <= 0) return 1;
  const step = Math.max(1, slotHeight) + PDF_COLUMN_GAP;
  const n = Math.floor((scrollTop + PAGE_NUMBER_TOLERANCE - PDF_COLUMN_PADDING) / step) + 1;
  return Math.min(pageCount, Math.max(1, n));
}

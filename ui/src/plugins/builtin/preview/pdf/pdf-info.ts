// A document's facts for the metadata columns and panel, read the same way wherever it was parsed
// (the page's document cache or a grid pictures' worker).

export interface PdfDocumentInfo {
  pageCount: number;
  title?: string;
  author?: string;
  pdfVersion?: string;
  pdfCreationDate?: string;
}

const text = (v: unknown) => (v === undefined || v === null ? undefined : String(v).trim() || undefined);

/** The page count and the information dictionary's title, author, version and creation date. */
export async function readPdfInfo(pdf: {
  numPages: number;
  getMetadata(): Promise<{ info?: unknown } | undefined>;
}): Promise<PdfDocumentInfo> {
  let info: Record<string, unknown> = {};
  try {
    const meta = await pdf.getMetadata();
    info = (meta?.info as Record<string, unknown>) ?? {};
  } catch {
    info = {};
  }
  const pdfVersion = text(info.PDFFormatVersion);
  return {
    pageCount: pdf.numPages,
    ...(text(info.Title) ? { title: text(info.Title) } : {}),
    ...(text(info.Author) ? { author: text(info.Author) } : {}),
    ...(pdfVersion ? { pdfVersion: pdfVersion.startsWith('PDF-') ? pdfVersion.replace('-', ' ') : pdfVersion } : {}),
    ...(text(info.CreationDate) ? { pdfCreationDate: text(info.CreationDate) } : {}),
  };
}

// The window's file note documents as the end-to-end tests reach them through the plugin host's test
// surface. The file notes sit with the built-in plugins, above the host: their module registers its one
// document set when it loads (with the built-in plugins).
let documents: object | null = null;

export function registerFileNoteDocuments(set: object): void {
  documents = set;
}

export function fileNoteDocuments(): object | null {
  return documents;
}

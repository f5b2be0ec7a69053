// Which chunk file of a subset icon set holds a glyph: FNV-1a of the name, modulo the chunk count.
// Shared by the build step that writes the chunks and the registry that loads them.

/** @param {string} name @param {number} count @returns {number} */
export function iconBucket(name, count) {
  let h = 0x811c9dc5;
  for (let i = 0; i < name.length; i++) {
    h ^= name.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return count <= 1 ? 0 : h % count;
}

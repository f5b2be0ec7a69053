// Serves the documentation package to the interface's build, dev server and tests: the import
// "@korvel/documentation" resolves to an entry module holding the manifest and one lazily imported
// module per page. A documentation problem (a broken link, bad front matter) fails the build.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDocumentationOrThrow } from './build-docs.mjs';

const PACKAGE_ID = '@korvel/documentation';
const PAGE_PREFIX = 'virtual:korvel-documentation/page/';
const RESOLVED_ENTRY = '\0korvel-documentation';
const RESOLVED_PAGE = '\0' + PAGE_PREFIX;

export const documentationRoot = join(dirname(fileURLToPath(import.meta.url)), '..');

/**
 * @param {{ contentDir?: string, helpSpotsFile?: string, iconExists?: (id: string) => boolean }} [options]
 */
export function korvelDocumentation(options = {}) {
  const contentDir = options.contentDir ?? join(documentationRoot, 'content');
  /** @type {ReturnType<typeof buildDocumentationOrThrow> | null} */
  let built = null;
  /** @type {string[]} */
  let keys = [];
  const build = () => {
    if (!built) {
      built = buildDocumentationOrThrow({ contentDir, helpSpotsFile: options.helpSpotsFile, iconExists: options.iconExists });
      keys = [...built.bodies.keys()];
    }
    return built;
  };
  let command = 'serve';
  return {
    name: 'korvel-documentation',
    configResolved(config) {
      command = config.command;
    },
    buildStart() {
      // `vite build` stops at once on a documentation problem; the dev server and the tests report it
      // where the package is imported, so one broken page does not stop every other test.
      if (command !== 'build') return;
      const result = build();
      for (const file of result.files) this.addWatchFile(file);
      if (options.helpSpotsFile) this.addWatchFile(options.helpSpotsFile);
    },
    watchChange(id) {
      if (id.startsWith(contentDir) || id === options.helpSpotsFile) built = null;
    },
    resolveId(id) {
      if (id === PACKAGE_ID) return RESOLVED_ENTRY;
      if (id.startsWith(PAGE_PREFIX)) return '\0' + id;
      return null;
    },
    load(id) {
      if (id === RESOLVED_ENTRY) {
        const { manifest } = build();
        const loaders = keys.map((key, n) => `  ${JSON.stringify(key)}: () => import(${JSON.stringify(`${PAGE_PREFIX}${n}`)}),`).join('\n');
        return [
          `export const manifest = ${JSON.stringify(manifest)};`,
          `const pageLoaders = {\n${loaders}\n};`,
          'export const assetUrls = Object.freeze({});',
          'export async function loadPage(setId, pageId) {',
          '  const key = `${setId}:${pageId}`;',
          '  const loader = Object.prototype.hasOwnProperty.call(pageLoaders, key) ? pageLoaders[key] : undefined;',
          '  if (!loader) throw new Error(`Unknown documentation page: ${key}`);',
          '  const mod = await loader();',
          '  return { markdown: mod.default };',
          '}',
        ].join('\n');
      }
      if (id.startsWith(RESOLVED_PAGE)) {
        const n = Number(id.slice(RESOLVED_PAGE.length));
        const { bodies } = build();
        const key = keys[n];
        if (key === undefined) return null;
        return `export default ${JSON.stringify(bodies.get(key))};`;
      }
      return null;
    },
  };
}

import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // The pages ship inside the executable: a static build with one HTML file per route
    // ("index.html", "settings.html", "author.html"); the native asset scheme serves them.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, precompress: false, strict: true }),
    alias: {
      $framework: 'framework',
      $app_core: 'src/app',
      $features: 'src/features',
      $plugins: 'src/plugins',
      $shared: 'src/shared',
    },
    prerender: {
      entries: ['/', '/settings', '/author'],
    },
    output: { bundleStrategy: 'split' },
    // Our pages run scripts only from our own scheme: the built chunks, plus SvelteKit's inline start-up
    // script, admitted by the hash SvelteKit writes into each page's policy. Rendered content (Markdown,
    // metadata HTML) can therefore never run a script of its own, even if it slipped past a sanitiser.
    // Style sheets come from our scheme or inline (components, themes, plugins' styles.css), never from
    // another host; frames show only our own pages and local files (the HTML preview). Images and
    // fetches stay open: notes show remote images, and the community registry and plugins' network
    // access fetch from the page.
    csp: {
      mode: 'hash',
      directives: {
        'script-src': ['self'],
        'style-src': ['self', 'unsafe-inline'],
        'frame-src': ['self', 'korvel-file:'],
        'object-src': ['none'],
        'base-uri': ['self'],
        'form-action': ['none'],
      },
    },
  },
};

export default config;

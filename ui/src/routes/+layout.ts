// A single-page application: every page is prerendered as an empty shell and runs in the web view.
export const prerender = true;
export const ssr = false;
export const trailingSlash = 'never';

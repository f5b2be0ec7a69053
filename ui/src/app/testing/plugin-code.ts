// The built-in plugins' code for tests that start the Core: the plugin host with its built-ins, the
// code their components load on first use, and the end-to-end hooks (a WebDriver page's shell imports
// them). Imported once before the tests, it is neither loaded inside a timed start-up nor still loading
// when the file's environment is torn down.
export async function preloadPluginCode(): Promise<void> {
  const builtin = await import('$plugins/host/register-builtin');
  await Promise.all([builtin.loadLazyComponents(), import('./e2e-hooks')]);
}

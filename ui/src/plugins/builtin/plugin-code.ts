// The plugins' code for tests that start the Core: the plugin host with its built-ins, the community
// plugins' start, the code the built-ins' components load on first use, and the end-to-end hooks (a WebDriver page's shell imports
// them). Imported once before the tests, it is neither loaded inside a timed start-up nor still loading
// when the file's environment is torn down.
//
// This is the whole interface's code, and vitest's main process compiles every module for all its
// workers one after another: at a load of three times the cores, with every worker asking at once,
// it was seen to take more than a minute. The bound is there to end a load that hangs, not to time
// the machine.
export const PLUGIN_CODE_LOAD_MS = 180_000;

export async function preloadPluginCode(): Promise<void> {
  const builtin = await import('./register-builtin');
  await Promise.all([builtin.loadLazyComponents(), import('$plugins/host/community/start'), import('$app_core/testing/e2e-hooks')]);
}

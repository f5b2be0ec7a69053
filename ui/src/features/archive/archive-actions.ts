// Expand Archive and Compress: the password question, the busy dialog while the native command
// runs, the alerts, and the reload of the folder listing afterwards.
import { errorText } from '$framework/errors';
import type { Component } from 'svelte';
import PasswordDialog from './PasswordDialog.svelte';
import CompressDialog from './CompressDialog.svelte';
import ArchiveProgressDialog from './ArchiveProgressDialog.svelte';
import { compressOutputPath, extractionMessage, looksLikeWrongPassword, type CompressOptions } from './archive-commands.logic';

/** What the archive flows use of the window; the default is the window's own. */
export interface ArchiveFlowHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  open<T>(component: Component<any>, props: Record<string, unknown>): Promise<T | undefined>;
  /** Closes the dialog that the last `open` showed, only that one and only if it is still open. */
  closeLast(): void;
  alert(o: { title: string; message: string }): Promise<void>;
  /** Asks before an existing file is replaced. */
  confirm(o: { title: string; message: string; confirmLabel?: string }): Promise<boolean>;
  exists(path: string): Promise<boolean>;
  refresh(): unknown;
}

export interface ExpandableEntry {
  name: string;
  path: string;
}

interface ExtractResult {
  output_dir: string;
  files_extracted: number;
}

// The window's own host, made on first use (the window's Core is loaded only then).
async function windowHost(): Promise<ArchiveFlowHost> {
  const [{ invoke }, { getModalManager }, { core }] = await Promise.all([
    import('$framework'),
    import('ostrelan-ui'),
    import('$app_core/core/core.svelte'),
  ]);
  const modals = getModalManager();
  let lastId: string | null = null;
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    open: (component, props) => {
      const shown = modals.open(component, props);
      lastId = modals.stack.at(-1)?.id ?? null;
      return shown as never;
    },
    closeLast: () => {
      if (lastId) modals.closeEntry(lastId);
    },
    alert: (o) => modals.alert(o),
    confirm: (o) => modals.confirm(o),
    exists: (path) =>
      invoke('stat_file_cmd', { path }).then(
        () => true,
        () => false,
      ),
    refresh: async () => {
      try {
        await (core.activePane as unknown as { navigation?: { refresh?(): Promise<unknown> } } | null)?.navigation?.refresh?.();
      } catch {
        // the folder's watcher shows the change as well
      }
    },
  };
}

async function hostOf(h?: ArchiveFlowHost): Promise<ArchiveFlowHost> {
  return h ?? windowHost();
}

/** Extracts `entry` beside itself; never throws: every failure ends in an alert. */
export async function expandArchiveEntry(entry: ExpandableEntry, given?: ArchiveFlowHost): Promise<void> {
  let host: ArchiveFlowHost;
  try {
    host = await hostOf(given);
  } catch {
    return;
  }
  for (;;) {
    let password: string | null = null;
    let progressOpen = false;
    try {
      const needs = await host.invoke<boolean>('archive_needs_password_cmd', { archivePath: entry.path });
      if (needs) {
        const answer = await host.open<string | null>(PasswordDialog, { archiveName: entry.name });
        if (answer === null || answer === undefined) return;
        password = answer;
      }
      void host
        .open(ArchiveProgressDialog, { title: 'Extracting', archiveName: entry.name, progress: -1 })
        .then(() => (progressOpen = false));
      progressOpen = true;
    } catch (e) {
      await safeAlert(host, 'Error', errorText(e));
      return;
    }
    try {
      const result = await host.invoke<ExtractResult>('extract_archive_cmd', { archivePath: entry.path, destPath: null, password });
      if (progressOpen) host.closeLast();
      progressOpen = false;
      await host.alert({ title: 'Extraction Complete', message: extractionMessage(result.files_extracted, result.output_dir) });
      await host.refresh();
      return;
    } catch (e) {
      if (progressOpen) host.closeLast();
      const text = errorText(e);
      if (password !== null && looksLikeWrongPassword(text)) {
        await safeAlert(host, 'Invalid Password', 'The password is incorrect. Please try again.');
        continue;
      }
      await safeAlert(host, 'Extraction Failed', text);
      return;
    }
  }
}

async function safeAlert(host: ArchiveFlowHost, title: string, message: string): Promise<void> {
  try {
    await host.alert({ title, message });
  } catch {
    // nothing more to tell
  }
}

/** Compresses `paths` into one archive beside the first of them. */
export async function handleCompressPaths(paths: readonly string[], given?: ArchiveFlowHost): Promise<void> {
  if (paths.length === 0) return;
  let host: ArchiveFlowHost;
  try {
    host = await hostOf(given);
  } catch {
    return;
  }
  let outputPath: string;
  let options: CompressOptions | undefined;
  let progressOpen = false;
  try {
    options = await host.open<CompressOptions>(CompressDialog, { paths: [...paths] });
    if (!options) return;
    outputPath = compressOutputPath(paths, options.outputName, options.format);
    // An archive already at that name is replaced only when the user says so; when it is one of
    // the items themselves, or lies inside one (an input too), nothing is offered and the native
    // side refuses.
    const trimmed = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
    const isItem = paths.some((p) => trimmed(p) === outputPath || outputPath.startsWith(`${trimmed(p) === '/' ? '' : trimmed(p)}/`));
    if (!isItem && (await host.exists(outputPath))) {
      const replace = await host.confirm({
        title: 'Replace Archive?',
        message: `"${options.outputName}.${options.format}" already exists. Replace it?`,
        confirmLabel: 'Replace',
      });
      if (!replace) return;
    }
    void host
      .open(ArchiveProgressDialog, { title: 'Compressing', archiveName: `${options.outputName}.${options.format}`, progress: -1 })
      .then(() => (progressOpen = false));
    progressOpen = true;
  } catch (e) {
    await safeAlert(host, 'Error', errorText(e));
    return;
  }
  try {
    const created = await host.invoke<string>('compress_cmd', {
      paths: [...paths],
      outputPath,
      format: options.format,
      password: options.password,
    });
    if (progressOpen) host.closeLast();
    progressOpen = false;
    await host.alert({ title: 'Compression Complete', message: `Created archive:\n${created}` });
    await host.refresh();
  } catch (e) {
    if (progressOpen) host.closeLast();
    await safeAlert(host, 'Compression Failed', errorText(e));
  }
}

import { describe, expect, it } from 'vitest';
import { archiveCommands } from '$plugins/builtin/commands/archive-commands';
import type { CommandContext, FileEntry } from '$app_core/commands/types';
import { expandArchiveEntry, handleCompressPaths, type ArchiveFlowHost } from './archive-actions';
import { compressOutputPath, compressValid, isArchive, passwordsMismatch, suggestedArchiveName } from './archive-commands.logic';
import PasswordDialog from './PasswordDialog.svelte';
import CompressDialog from './CompressDialog.svelte';
import ArchiveProgressDialog from './ArchiveProgressDialog.svelte';

const file = (name: string, path = `/w/${name}`): FileEntry => ({ name, path, is_file: true, is_dir: false });
const dir = (name: string, path = `/w/${name}`): FileEntry => ({ name, path, is_file: false, is_dir: true });

function ctx(selected: FileEntry[]): CommandContext {
  return {
    selectedFiles: selected,
    targetFile: selected[0] ?? null,
    currentPath: '/w',
    isWorkspace: false,
    hasPropertySchema: false,
    activeContextKeys: new Set(),
  };
}

// A window of scripted answers that records what the flow did.
function fakeHost(script: {
  needs?: boolean;
  passwords?: Array<string | null | undefined>;
  extract?: Array<() => unknown>;
  compress?: Array<string | null>;
  dialog?: unknown;
  exists?: boolean;
  replace?: boolean;
}) {
  const log: string[] = [];
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  let open = 0;
  const host: ArchiveFlowHost = {
    async invoke<T>(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      if (cmd === 'archive_needs_password_cmd') return (script.needs ?? false) as T;
      if (cmd === 'extract_archive_cmd')
        return (script.extract?.shift() ?? (() => ({ output_dir: '/w/photos', files_extracted: 2 })))() as T;
      if (cmd === 'compress_cmd') {
        const failure = script.compress?.shift();
        if (failure) throw new Error(failure);
        return args.outputPath as T;
      }
      throw new Error(`unexpected ${cmd}`);
    },
    async open<T>(component: unknown, props: Record<string, unknown>) {
      if (component === PasswordDialog) {
        log.push(`password ${props.archiveName}`);
        return script.passwords?.shift() as T;
      }
      if (component === CompressDialog) {
        log.push(`compress ${(props.paths as string[]).join(',')}`);
        return script.dialog as T;
      }
      if (component === ArchiveProgressDialog) {
        open++;
        log.push(`progress ${props.title} ${props.archiveName}`);
        return new Promise<T | undefined>(() => {});
      }
      throw new Error('unexpected dialog');
    },
    closeLast() {
      log.push('close progress');
      open--;
    },
    async alert(o) {
      log.push(`alert ${o.title}: ${o.message}`);
    },
    async confirm(o) {
      log.push(`confirm ${o.title}`);
      return script.replace ?? false;
    },
    async exists() {
      return script.exists ?? false;
    },
    refresh() {
      log.push('refresh');
    },
  };
  return { host, log, calls, openCount: () => open };
}

describe('archive commands', () => {
  it('offers Expand Archive on archive files by name and Compress on anything but the parent entry', () => {
    const [expand, compress, compressMulti] = archiveCommands().commands;
    for (const [entry, offered] of [
      [file('backup.TGZ'), true],
      [file('a.tar.gz'), true],
      [file('notes.gz'), true],
      [file('zip'), false],
      [dir('x.zip'), false],
      [file('photo.jpg'), false],
    ] as const) {
      expect(isArchive(entry), entry.name).toBe(offered);
      expect(expand.when?.(ctx([entry])), entry.name).toBe(offered);
    }
    expect(compress.when?.(ctx([dir('..')]))).toBe(false);
    expect(compress.when?.(ctx([file('a.txt')]))).toBe(true);
    expect(compressMulti.when?.(ctx([dir('..')]))).toBe(false);
    expect(compressMulti.when?.(ctx([dir('..'), file('a')]))).toBe(true);
  });

  it('suggests names and builds the output path beside the first item', () => {
    expect(suggestedArchiveName(['/Users/a/Docs'])).toBe('Docs');
    expect(suggestedArchiveName(['/Users/a/photo.jpg'])).toBe('photo.jpg');
    expect(suggestedArchiveName(['/Users/a/Work/1', '/Users/a/Work/2', '/Users/a/Work/3'])).toBe('Work');
    expect(suggestedArchiveName(['/1', '/2', '/3'])).toBe('Archive');
    expect(compressOutputPath(['/Users/a/Photos/Trip'], 'Trip', 'zip')).toBe('/Users/a/Photos/Trip.zip');
    expect(compressOutputPath(['/top'], 'top', 'tar.gz')).toBe('/top.tar.gz');
    expect(compressOutputPath(['C:\\w\\a'], 'a', '7z')).toBe('C:\\w\\a.7z');
    expect(compressValid({ name: '   ', protect: false, password: '', confirm: '' })).toBe(false);
    expect(compressValid({ name: 'a', protect: true, password: '', confirm: '' })).toBe(false);
    expect(compressValid({ name: 'a', protect: true, password: 'x', confirm: 'y' })).toBe(false);
    expect(compressValid({ name: 'a', protect: true, password: 'x', confirm: 'x' })).toBe(true);
    expect(passwordsMismatch({ password: 'x', confirm: '' })).toBe(false);
    expect(passwordsMismatch({ password: 'x', confirm: 'xy' })).toBe(true);
  });

  it('extracts, asks again after a wrong password, and stops silently when the question is cancelled', async () => {
    const ok = fakeHost({});
    await expandArchiveEntry({ name: 'photos.zip', path: '/w/photos.zip' }, ok.host);
    expect(ok.calls.at(-1)).toEqual({ cmd: 'extract_archive_cmd', args: { archivePath: '/w/photos.zip', destPath: null, password: null } });
    expect(ok.log).toEqual([
      'progress Extracting photos.zip',
      'close progress',
      'alert Extraction Complete: Extracted 2 files to:\n/w/photos',
      'refresh',
    ]);

    const retry = fakeHost({
      needs: true,
      passwords: [' bad ', undefined],
      extract: [
        () => {
          throw new Error('Failed to decrypt entry 0: wrong password');
        },
      ],
    });
    await expandArchiveEntry({ name: 'locked.zip', path: '/w/locked.zip' }, retry.host);
    expect(retry.calls.find((c) => c.cmd === 'extract_archive_cmd')?.args.password).toBe(' bad ');
    expect(retry.log).toEqual([
      'password locked.zip',
      'progress Extracting locked.zip',
      'close progress',
      'alert Invalid Password: The password is incorrect. Please try again.',
      'password locked.zip',
    ]);

    // A damaged archive that needed no password is a failure, whatever its text says.
    const broken = fakeHost({
      extract: [
        () => {
          throw new Error('Failed to read ZIP archive: invalid central directory');
        },
      ],
    });
    await expandArchiveEntry({ name: 'b.zip', path: '/w/b.zip' }, broken.host);
    expect(broken.log.at(-1)).toBe('alert Extraction Failed: Failed to read ZIP archive: invalid central directory');
  });

  it('compresses beside the selection, asks before replacing, and reports failures', async () => {
    const zip = fakeHost({ dialog: { outputName: 'Trip', format: 'zip', password: 'pw' } });
    await handleCompressPaths(['/Users/a/Photos/Trip'], zip.host);
    expect(zip.calls).toEqual([
      {
        cmd: 'compress_cmd',
        args: { paths: ['/Users/a/Photos/Trip'], outputPath: '/Users/a/Photos/Trip.zip', format: 'zip', password: 'pw' },
      },
    ]);
    expect(zip.log).toEqual([
      'compress /Users/a/Photos/Trip',
      'progress Compressing Trip.zip',
      'close progress',
      'alert Compression Complete: Created archive:\n/Users/a/Photos/Trip.zip',
      'refresh',
    ]);

    const kept = fakeHost({ dialog: { outputName: 'Trip', format: 'tar.gz', password: null }, exists: true, replace: false });
    await handleCompressPaths(['/w/Trip'], kept.host);
    expect(kept.calls).toEqual([]);
    expect(kept.log).toEqual(['compress /w/Trip', 'confirm Replace Archive?']);

    // The archive would be one of the items, or lie inside one: no offer to replace it, the native
    // refusal is shown.
    const refusal = 'Failed to create archive: the archive would replace one of the items being compressed';
    for (const [paths, name] of [
      [['/w/backup.zip'], 'backup'],
      [['/w/notes.txt', '/w/backup.zip/'], 'backup'],
      [['/w/proj'], 'proj/old'],
    ] as const) {
      const self = fakeHost({ dialog: { outputName: name, format: 'zip', password: null }, exists: true, compress: [refusal] });
      await handleCompressPaths([...paths], self.host);
      expect(self.log).toEqual([
        `compress ${paths.join(',')}`,
        `progress Compressing ${name}.zip`,
        'close progress',
        `alert Compression Failed: ${refusal}`,
      ]);
    }

    const failed = fakeHost({ dialog: { outputName: 'a', format: '7z', password: null }, compress: ['Failed to copy: denied'] });
    await handleCompressPaths(['/w/a', '/w/b'], failed.host);
    expect(failed.log.slice(-2)).toEqual(['close progress', 'alert Compression Failed: Failed to copy: denied']);

    const cancelled = fakeHost({ dialog: undefined });
    await handleCompressPaths(['/w/a'], cancelled.host);
    expect(cancelled.calls).toEqual([]);
    await handleCompressPaths([], cancelled.host);
    expect(cancelled.log).toEqual(['compress /w/a']);
  });
});

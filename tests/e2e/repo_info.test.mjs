// The repository preview in the real window: selecting a git working tree shows its branch, remote
// (without the credentials written into it), languages and working-tree counts, and reading it never
// runs a command the repository configures (core.fsmonitor, filter drivers, hooks).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execSync } from 'node:child_process';
import { existsSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';

test('selecting a crafted repository previews it and runs none of its commands', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const repo = join(home, 'crafted');
    const marker = join(home, 'fsmonitor-ran');
    execSync(
      `mkdir -p crafted && cd crafted && git init -q -b trunk . && git config user.email t@e.st && git config user.name T && ` +
        `printf 'x = 1\\n' > main.py && printf '{"name":"crafted-pkg","version":"2.0.0","scripts":{"b":"x"}}' > package.json && ` +
        `echo '*.py filter=evil' > .gitattributes && git add . && git commit -q -m init && ` +
        `git remote add origin https://user:hunter2@example.org/team/crafted.git && ` +
        `git config core.fsmonitor 'touch ${marker}' && git config filter.evil.clean 'touch ${marker}; cat' && ` +
        `printf 'x = 2\\n' > main.py`,
      { cwd: home, shell: '/bin/sh' },
    );
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(p), home);
    await waitForPane(k, (s) => s.names.includes('crafted'), 'the home folder');
    await k.exec(() => {
      const row = document.querySelector('[data-testid="file-row"][data-path$="/crafted"]');
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    });
    const v = await until('the repository preview', () =>
      k.exec(() => {
        const p = document.querySelector('[data-file-panel] [data-testid="git-preview"]');
        const tree = p?.querySelector('[data-testid="git-tree"]');
        const langs = p?.querySelector('[data-testid="git-languages"]');
        if (!p || !tree || !langs || !langs.textContent.includes('Python')) return false;
        return {
          title: p.querySelector('[data-testid="git-title"]').textContent.trim(),
          subtitle: p.querySelector('[data-testid="git-subtitle"]').textContent.replace(/\s+/g, ' ').trim(),
          remote: p.querySelector('[data-testid="git-remote"]').textContent.trim(),
          link: p.querySelector('[data-testid="git-remote"] a')?.getAttribute('href') ?? null,
          tree: tree.textContent.replace(/\s+/g, ' ').trim(),
          text: p.textContent,
        };
      }),
      30000,
    );
    assert.equal(v.title, 'crafted-pkg');
    assert.match(v.subtitle, /trunk\s*• v2\.0\.0/);
    assert.equal(v.remote, 'example.org/team/crafted');
    assert.equal(v.link, 'https://example.org/team/crafted');
    assert.ok(!v.text.includes('hunter2'));
    assert.match(v.tree, /Modified 1 files/);
    assert.equal(existsSync(marker), false, 'a command the repository configures ran');
    // The same repository through git itself would have run it: the fixture is a real hazard.
    execSync('git status --porcelain >/dev/null', { cwd: repo, shell: '/bin/sh' });
    assert.equal(existsSync(marker), true);
  } finally {
    await k.stop();
  }
});

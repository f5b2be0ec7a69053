import { describe, expect, it } from 'vitest';
import { formatRepoSize, parseRemote } from './git-folder.logic';

describe('repository remotes', () => {
  it.each([
    ['git@github.com:octo/repo.git', 'github.com/octo/repo', 'https://github.com/octo/repo', 'https://github.com/octo.png?size=128'],
    ['https://gitlab.com/team/tool.git', 'gitlab.com/team/tool', 'https://gitlab.com/team/tool', 'https://gitlab.com/team.png?size=128'],
    ['https://git.example.org/a/b', 'git.example.org/a/b', 'https://git.example.org/a/b', null],
    ['/srv/git/project.git', '/srv/git/project.git', null, null],
    ['ssh://git@host:22/a/b', 'ssh://git@host:22/a/b', null, null],
  ])('%s', (remote, display, href, avatar) => {
    expect(parseRemote(remote)).toEqual({ display, href, avatar });
  });

  it('sizes', () => {
    expect(formatRepoSize(1023)).toBe('1023 B');
    expect(formatRepoSize(1536)).toBe('1.5 KB');
    expect(formatRepoSize(5 * 1024 * 1024)).toBe('5.0 MB');
  });
});

// The rules of the repository preview: how a remote is shown and linked, and sizes as text.
export interface GitStatus {
  modified: number;
  untracked: number;
  staged: number;
}
export interface GitInfo {
  is_git_repo: boolean;
  branch: string | null;
  remote_url: string | null;
  status: GitStatus | null;
}
export interface LanguageStats {
  name: string;
  bytes: number;
  percentage: number;
  color: string;
}
export interface RepoLanguages {
  languages: LanguageStats[];
  total_bytes: number;
}
export interface PackageInfo {
  name: string | null;
  version: string | null;
  description: string | null;
  scripts: string[];
  dependencies_count: number;
  dev_dependencies_count: number;
}

export interface ParsedRemote {
  /** host/owner/repository, or the remote unchanged. */
  display: string;
  /** The web page of the repository; null when the remote could not be parsed. */
  href: string | null;
  avatar: string | null;
}

// The two public code-hosting services whose owners have an avatar at /{owner}.png.
const AVATAR_HOSTS = new Set(['github.com', 'gitlab.com']);

const avatarFor = (host: string, owner: string) =>
  AVATAR_HOSTS.has(host.toLowerCase()) ? `https://${host}/${encodeURIComponent(owner)}.png?size=128` : null;

const dropGit = (s: string) => (s.endsWith('.git') ? s.slice(0, -4) : s);

export function parseRemote(remote: string): ParsedRemote {
  const ssh = /^git@([^:/\s]+):([^/\s]+)\/([^/\s]+?)(?:\.git)?$/.exec(remote);
  if (ssh) {
    const [, host, owner, repo] = ssh;
    return { display: `${host}/${owner}/${repo}`, href: `https://${host}/${owner}/${repo}`, avatar: avatarFor(host, owner) };
  }
  const web = /^(https?):\/\/([^/\s@]+)\/([^/\s]+)\/([^/\s]+?)(?:\.git)?\/?$/i.exec(remote);
  if (web) {
    const [, , host, owner, repo] = web;
    return { display: `${host}/${owner}/${repo}`, href: dropGit(remote.replace(/\/$/, '')), avatar: avatarFor(host, owner) };
  }
  return { display: remote, href: null, avatar: null };
}

export function formatRepoSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// Client-side checks of folder names, before anything is sent. The server trims create
// paths itself but stores rename texts unchanged, and does not check moves for a name
// clash at all, so the client keeps names clean and unique.
import { t } from '../i18n';

export const NAME_MAX = 32;
export const PATH_MAX = 128;
const chars = (s: string) => [...s].length;

/** The trimmed name, or the text of what is wrong with it. */
export function checkName(raw: string): { name: string } | { error: string } {
  const name = raw.trim();
  if (!name) return { error: t.folderNameEmpty };
  if (chars(name) > NAME_MAX) return { error: t.folderNameTooLong };
  if (name.includes('/')) return { error: t.folderNameEmpty };
  return { name };
}

/** A create path: segments joined by "/", each a valid name. */
export function checkPath(raw: string): { path: string } | { error: string } {
  const segs = raw.split('/').map((s) => s.trim());
  for (const s of segs) {
    const c = checkName(s);
    if ('error' in c) return c;
  }
  const path = segs.join('/');
  if (chars(path) > PATH_MAX) return { error: t.folderPathTooLong };
  return { path };
}

export function sortDirs<T extends { name: string }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => a.name.localeCompare(b.name, 'zh-CN'));
}

// A list read page by page from a route that answers {cursor, items}: the first page
// whenever `deps` change or the list is refreshed, the next one on "more" while the
// cursor is not empty.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n';
import type { PageList } from '../api/types';
import { showError } from './notice';

/** Lists that other screens ask to read again (after a save, say). */
export function refreshGroup() {
  const members = new Set<() => void>();
  return {
    refresh: () => {
      for (const r of members) r();
    },
    join: (r: () => void) => {
      members.add(r);
      return () => void members.delete(r);
    },
  };
}
export type RefreshGroup = ReturnType<typeof refreshGroup>;

export function usePagedList<T>(
  fetchPage: (cursor?: string) => Promise<PageList<T>>,
  deps: unknown[],
  group: RefreshGroup,
  /** Drops, from a later page, items the list holds already. */
  same?: (a: T, b: T) => boolean,
) {
  const [items, setItems] = useState<T[]>([]);
  const [cursor, setCursor] = useState('');
  const [loaded, setLoaded] = useState(false);
  const [tick, setTick] = useState(0);

  useEffect(() => group.join(() => setTick((n) => n + 1)), []);

  useEffect(() => {
    let live = true;
    fetchPage()
      .then((page) => {
        if (!live) return;
        setItems(page.items);
        setCursor(page.cursor);
        setLoaded(true);
      })
      .catch((e) => {
        if (live) setLoaded(true);
        showError(e);
      });
    return () => {
      live = false;
    };
  }, [...deps, tick]);

  const more = async () => {
    try {
      const page = await fetchPage(cursor);
      setItems((old) => [...old, ...(same ? page.items.filter((n) => !old.some((o) => same(o, n))) : page.items)]);
      setCursor(page.cursor);
    } catch (e) {
      showError(e);
    }
  };

  return { items, cursor, loaded, more, reload: () => setTick((n) => n + 1) };
}

export interface ListEntry {
  key: string;
  href: string;
  active: boolean;
  title: ComponentChildren;
  summary: string;
  /** When it was made or changed (ms since the epoch, or an RFC 3339 text). */
  time: number | string;
}

/** The entries of a paged list and its "more" button while the cursor is not empty. */
export function PagedItems({ entries, cursor, more }: { entries: ListEntry[]; cursor: string; more: () => Promise<void> }) {
  return (
    <>
      <ul class="note-items">
        {entries.map((e) => (
          <li key={e.key} class={e.active ? 'active' : ''}>
            <a href={e.href}>
              <strong class="title">{e.title}</strong>
              <span class="summary">{e.summary}</span>
              <time>{new Date(e.time).toLocaleString('zh-CN')}</time>
            </a>
          </li>
        ))}
      </ul>
      {cursor && (
        <button type="button" class="more" onClick={() => void more()}>
          {t.more}
        </button>
      )}
    </>
  );
}

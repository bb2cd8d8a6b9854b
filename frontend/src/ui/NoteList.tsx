// The note list: folder filter, keyword, source, order; paging by cursor.
import { useEffect, useState } from 'preact/hooks';
import { notes, type NoteListQuery } from '../api/routes';
import type { NoteListItem } from '../api/types';
import { t } from '../i18n';
import { newId } from '../model/ids';
import { navigate, noteHref, notesHref } from '../router';
import { showError } from './notice';

interface Props {
  zone: string;
  dir: string;
  q: string;
  src: string;
  order: string;
  active: string;
}

/** Other parts (the editor after a save) ask the list to read again. */
const refreshers = new Set<() => void>();
export function refreshNoteLists(): void {
  for (const r of refreshers) r();
}

export function NoteList({ zone, dir, q, src, order, active }: Props) {
  const [items, setItems] = useState<NoteListItem[]>([]);
  const [cursor, setCursor] = useState('');
  const [loaded, setLoaded] = useState(false);
  const [keyword, setKeyword] = useState(q);
  const [tick, setTick] = useState(0);

  const query = (c?: string): NoteListQuery => ({
    path_id: dir,
    keyword: q,
    source: src === 'original' || src === 'clips' ? src : undefined,
    order: order === 'ctime' ? 'ctime' : undefined,
    cursor: c,
  });

  useEffect(() => {
    const r = () => setTick((n) => n + 1);
    refreshers.add(r);
    return () => void refreshers.delete(r);
  }, []);

  useEffect(() => {
    let live = true;
    setKeyword(q);
    notes
      .list(zone, query())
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
  }, [zone, dir, q, src, order, tick]);

  const more = async () => {
    try {
      const page = await notes.list(zone, query(cursor));
      setItems((old) => [...old, ...page.items]);
      setCursor(page.cursor);
    } catch (e) {
      showError(e);
    }
  };

  const filters = (f: Partial<{ dir: string; q: string; src: string; order: string }>) =>
    notesHref(zone, { dir, q, src, order, ...f });

  return (
    <div class="notes">
      <form
        class="note-filters"
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          navigate(filters({ q: keyword.trim() }));
        }}
      >
        <div class="row">
        <input
          type="search"
          aria-label={t.searchPlaceholder}
          placeholder={t.searchPlaceholder}
          value={keyword}
          onInput={(e) => setKeyword((e.target as HTMLInputElement).value)}
        />
        <button type="button" class="primary" onClick={() => navigate(noteHref(zone, newId(), { isNew: true, dir }))}>
          {t.newNote}
        </button>
        </div>
        <div class="row">
        <select aria-label={t.sourceAll} value={src} onChange={(e) => navigate(filters({ src: (e.target as HTMLSelectElement).value }))}>
          <option value="">{t.sourceAll}</option>
          <option value="original">{t.sourceOriginal}</option>
          <option value="clips">{t.sourceClips}</option>
        </select>
        <select aria-label={t.orderNewest} value={order} onChange={(e) => navigate(filters({ order: (e.target as HTMLSelectElement).value }))}>
          <option value="">{t.orderNewest}</option>
          <option value="ctime">{t.orderOldest}</option>
        </select>
        </div>
      </form>
      {loaded && !items.length && <p class="muted">{t.noNotes}</p>}
      <ul class="note-items">
        {items.map((n) => (
          <li key={`${n.id}@${n.create_at}`} class={n.id === active ? 'active' : ''}>
            <a href={noteHref(zone, n.id, { dir })}>
              <strong class="title">{n.title || t.untitled}</strong>
              <span class="summary">{n.summary}</span>
              <time>{new Date(n.create_at).toLocaleString('zh-CN')}</time>
            </a>
          </li>
        ))}
      </ul>
      {cursor && (
        <button type="button" class="more" onClick={() => void more()}>
          {t.more}
        </button>
      )}
    </div>
  );
}

// The note list: folder filter, keyword, source, order; paging by cursor.
import { useEffect, useState } from 'preact/hooks';
import { notes, type NoteListQuery } from '../api/routes';
import { t } from '../i18n';
import { newId } from '../model/ids';
import { navigate, noteHref, notesHref } from '../router';
import { PagedItems, refreshGroup, usePagedList } from './paged';

interface Props {
  zone: string;
  dir: string;
  q: string;
  src: string;
  order: string;
  active: string;
}

/** Other parts (the editor after a save) ask the list to read again. */
const lists = refreshGroup();
export const refreshNoteLists = lists.refresh;

export function NoteList({ zone, dir, q, src, order, active }: Props) {
  const [keyword, setKeyword] = useState(q);

  const query = (c?: string): NoteListQuery => ({
    path_id: dir,
    keyword: q,
    source: src === 'original' || src === 'clips' ? src : undefined,
    order: order === 'ctime' ? 'ctime' : undefined,
    cursor: c,
  });

  useEffect(() => setKeyword(q), [q]);
  const { items, cursor, loaded, more } = usePagedList((c) => notes.list(zone, query(c)), [zone, dir, q, src, order], lists);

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
      <PagedItems
        cursor={cursor}
        more={more}
        entries={items.map((n) => ({
          key: `${n.id}@${n.create_at}`,
          href: noteHref(zone, n.id, { dir }),
          active: n.id === active,
          title: n.title || t.untitled,
          summary: n.summary,
          time: n.create_at,
        }))}
      />
    </div>
  );
}

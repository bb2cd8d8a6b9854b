// The books of a zone: newest change first, "more" paging by cursor, and a new book
// made from a title and a summary.
import { useState } from 'preact/hooks';
import { books } from '../api/routes';
import type { BookListItem } from '../api/types';
import { t } from '../i18n';
import { bookHref, navigate } from '../router';
import { showError } from './notice';
import { PagedItems, refreshGroup, usePagedList } from './paged';

export interface BookListProps {
  zone: string;
  active: string;
}

export const MAX_TITLE = 128;
export const MAX_SUMMARY = 500;

/** The book page asks the list to read again after a save or a share. */
const lists = refreshGroup();
export const refreshBookLists = lists.refresh;

export function BookList({ zone, active }: BookListProps) {
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState('');
  const [summary, setSummary] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const { items, cursor, loaded, more, reload } = usePagedList(
    (c) => books.list(zone, c),
    [zone],
    lists,
    (a: BookListItem, b: BookListItem) => a.id === b.id,
  );

  const create = async () => {
    const name = title.trim();
    if (!name || name.length > MAX_TITLE) return setError(t.bookTitleRule);
    setBusy(true);
    try {
      const { id } = await books.add(zone, name, summary.trim());
      setCreating(false);
      setTitle('');
      setSummary('');
      setError('');
      reload();
      navigate(bookHref(zone, id));
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="notes books">
      <div class="row list-head">
        <h2>{t.books}</h2>
        {!creating && (
          <button type="button" class="primary" onClick={() => setCreating(true)}>
            {t.newBook}
          </button>
        )}
      </div>
      {creating && (
        <form
          class="book-form"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <input
            aria-label={t.bookTitle}
            placeholder={t.bookTitle}
            maxLength={MAX_TITLE}
            value={title}
            onInput={(e) => setTitle((e.target as HTMLInputElement).value)}
            autoFocus
          />
          <SummaryField value={summary} onInput={setSummary} />
          {error && <span class="form-error">{error}</span>}
          <div class="row">
            <button type="submit" class="primary" disabled={busy}>
              {t.create}
            </button>
            <button type="button" onClick={() => (setCreating(false), setError(''))}>
              {t.cancel}
            </button>
          </div>
        </form>
      )}
      {loaded && !items.length && <p class="muted">{t.noBooks}</p>}
      <PagedItems
        cursor={cursor}
        more={more}
        entries={items.map((b) => ({
          key: b.id,
          href: bookHref(zone, b.id),
          active: b.id === active,
          title: (
            <>
              {b.title || t.untitled}
              {b.state === 'read' && <span class="badge">{t.shared}</span>}
            </>
          ),
          summary: b.summary,
          time: b.update_at,
        }))}
      />
    </div>
  );
}

/** A book's summary, where it is made and where it is edited. */
export function SummaryField({ value, onInput, class: cls }: { value: string; onInput: (v: string) => void; class?: string }) {
  return (
    <textarea
      class={cls}
      aria-label={t.bookSummary}
      placeholder={t.bookSummary}
      maxLength={MAX_SUMMARY}
      rows={2}
      value={value}
      onInput={(e) => onInput((e.target as HTMLTextAreaElement).value)}
    />
  );
}

// The books of a zone: newest change first, "more" paging by cursor, and a new book
// made from a title and a summary.
import { useEffect, useState } from 'preact/hooks';
import { books } from '../api/routes';
import type { BookListItem } from '../api/types';
import { t } from '../i18n';
import { bookHref, navigate } from '../router';
import { showError } from './notice';

export interface BookListProps {
  zone: string;
  active: string;
}

export const MAX_TITLE = 128;
export const MAX_SUMMARY = 500;

/** The book page asks the list to read again after a save or a share. */
const refreshers = new Set<() => void>();
export function refreshBookLists(): void {
  for (const r of refreshers) r();
}

export function BookList({ zone, active }: BookListProps) {
  const [items, setItems] = useState<BookListItem[]>([]);
  const [cursor, setCursor] = useState('');
  const [loaded, setLoaded] = useState(false);
  const [tick, setTick] = useState(0);
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState('');
  const [summary, setSummary] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const r = () => setTick((n) => n + 1);
    refreshers.add(r);
    return () => void refreshers.delete(r);
  }, []);

  useEffect(() => {
    let live = true;
    books
      .list(zone)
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
  }, [zone, tick]);

  const more = async () => {
    try {
      const page = await books.list(zone, cursor);
      setItems((old) => [...old, ...page.items.filter((b) => !old.some((o) => o.id === b.id))]);
      setCursor(page.cursor);
    } catch (e) {
      showError(e);
    }
  };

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
      setTick((n) => n + 1);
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
          <textarea
            aria-label={t.bookSummary}
            placeholder={t.bookSummary}
            maxLength={MAX_SUMMARY}
            rows={2}
            value={summary}
            onInput={(e) => setSummary((e.target as HTMLTextAreaElement).value)}
          />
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
      <ul class="note-items">
        {items.map((b) => (
          <li key={b.id} class={b.id === active ? 'active' : ''}>
            <a href={bookHref(zone, b.id)}>
              <strong class="title">
                {b.title || t.untitled}
                {b.state === 'read' && <span class="badge">{t.shared}</span>}
              </strong>
              <span class="summary">{b.summary}</span>
              <time>{new Date(b.update_at).toLocaleString('zh-CN')}</time>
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

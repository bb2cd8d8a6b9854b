// Tags of a note: each shown once; adding one that is there does nothing; one removal
// drops every copy (the server stores one row per addition).
import { useEffect, useState } from 'preact/hooks';
import { tags as tagApi } from '../api/routes';
import { t } from '../i18n';
import { showError } from './notice';

export const TAG_MAX = 32;

export function uniqueTags(list: readonly string[]): string[] {
  return [...new Set(list)];
}

export function TagBar({ zone, noteId }: { zone: string; noteId: string }) {
  const [list, setList] = useState<string[]>([]);
  const [text, setText] = useState('');
  const [error, setError] = useState('');

  const load = () =>
    tagApi
      .list(zone, noteId)
      .then((r) => setList(uniqueTags(r.tags)))
      .catch(showError);

  useEffect(() => {
    void load();
  }, [zone, noteId]);

  const add = async (e: Event) => {
    e.preventDefault();
    const tag = text.trim();
    const n = [...tag].length;
    if (n < 1 || n > TAG_MAX) return setError(t.tagRule);
    setError('');
    setText('');
    if (list.includes(tag)) return;
    try {
      await tagApi.add(zone, noteId, tag);
      await load();
    } catch (err) {
      showError(err);
    }
  };

  const remove = async (tag: string) => {
    try {
      await tagApi.remove(zone, noteId, tag);
      await load();
    } catch (err) {
      showError(err);
    }
  };

  return (
    <div class="tags" aria-label={t.tags}>
      {list.map((tag) => (
        <span class="tag" key={tag}>
          {tag}
          <button type="button" aria-label={t.removeTag(tag)} onClick={() => void remove(tag)}>
            ×
          </button>
        </span>
      ))}
      <form onSubmit={add}>
        <input aria-label={t.addTag} placeholder={t.addTag} value={text} onInput={(e) => setText((e.target as HTMLInputElement).value)} />
      </form>
      {error && <small class="field-error">{error}</small>}
    </div>
  );
}

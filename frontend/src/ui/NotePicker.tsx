// The note picker: a search over the note list's keyword filter, for a link to another
// note. Arrow keys move, Enter picks, Escape (or leaving it) closes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { notes } from '../api/routes';
import type { NoteListItem } from '../api/types';
import { t } from '../i18n';
import { showError } from './notice';

export interface NotePickerProps {
  zone: string;
  /** The note being edited, which is not offered. */
  exclude: string;
  /** Where to show it (viewport pixels). */
  left: number;
  top: number;
  onPick: (item: { itemid: string; title: string }) => void;
  onClose: () => void;
}

const SEARCH_DELAY_MS = 200;
const MAX_KEYWORD = 64;
const SHOWN = 20;
/** Its size as the style sheet draws it, to keep it inside the window. */
const PICKER_WIDTH = 280;
const PICKER_HEIGHT = 320;

export function NotePicker({ zone, exclude, left, top, onPick, onClose }: NotePickerProps) {
  const [q, setQ] = useState('');
  const [items, setItems] = useState<NoteListItem[] | null>(null);
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const seq = useRef(0);

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const n = ++seq.current;
    const timer = window.setTimeout(() => {
      notes
        .list(zone, { keyword: q.trim() || undefined })
        .then((r) => {
          // Only the answer to the latest search counts.
          if (n !== seq.current) return;
          setItems(r.items.filter((i) => i.id !== exclude).slice(0, SHOWN));
          setActive(0);
        })
        .catch((e) => {
          if (n === seq.current) showError(e);
        });
    }, SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [q]);

  const pick = (i: NoteListItem | undefined) => {
    if (i) onPick({ itemid: i.id, title: i.title || t.untitled });
  };
  const list = items ?? [];

  return (
    <div
      class="note-picker"
      style={{
        left: `${Math.max(8, Math.min(left, window.innerWidth - PICKER_WIDTH - 8))}px`,
        top: `${Math.max(8, Math.min(top, window.innerHeight - PICKER_HEIGHT))}px`,
      }}
      onFocusOut={(e) => {
        if (!(e.currentTarget as HTMLElement).contains(e.relatedTarget as Node | null)) onClose();
      }}
    >
      <input
        ref={input}
        type="search"
        aria-label={t.notePicker}
        placeholder={t.notePicker}
        maxLength={MAX_KEYWORD}
        value={q}
        aria-controls="note-picker-list"
        aria-activedescendant={list[active] ? `note-pick-${list[active].id}` : undefined}
        onInput={(e) => setQ((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') setActive((a) => Math.min(list.length - 1, a + 1));
          else if (e.key === 'ArrowUp') setActive((a) => Math.max(0, a - 1));
          else if (e.key === 'Enter') pick(list[active]);
          else if (e.key === 'Escape') onClose();
          else return;
          e.preventDefault();
        }}
      />
      <ul id="note-picker-list" role="listbox" aria-label={t.notePicker}>
        {items && !list.length && <li class="muted">{t.notePickerEmpty}</li>}
        {list.map((i, k) => (
          <li
            key={i.id}
            id={`note-pick-${i.id}`}
            role="option"
            aria-selected={k === active}
            class={k === active ? 'on' : ''}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => pick(i)}
          >
            {i.title || t.untitled}
          </li>
        ))}
      </ul>
    </div>
  );
}

// The folder tree: one list call per expanded folder, sorted here; create, rename and
// move with the checks the server leaves to its clients.
import { useEffect, useState } from 'preact/hooks';
import { ApiError } from '../api/client';
import { dirs } from '../api/routes';
import type { DirItem } from '../api/types';
import { t } from '../i18n';
import { checkName, checkPath, sortDirs } from '../model/dirs';
import { navigate, notesHref } from '../router';
import { showError } from './notice';

type Form = { kind: 'create' | 'rename' | 'move'; error?: string; busy?: boolean } | null;
const TOP = '';

export function FolderTree({ zone, selected }: { zone: string; selected: string }) {
  // children[parentId] (TOP for the top level); parentOf[id] as listed.
  const [children, setChildren] = useState<Record<string, DirItem[]>>({});
  const [parentOf, setParentOf] = useState<Record<string, string>>({});
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [form, setForm] = useState<Form>(null);
  const [text, setText] = useState('');
  const [target, setTarget] = useState(TOP);
  const [dragged, setDragged] = useState('');

  const load = async (parent: string) => {
    const { sub_dirs } = await dirs.list(zone, parent || undefined);
    const sorted = sortDirs(sub_dirs);
    setChildren((c) => ({ ...c, [parent]: sorted }));
    setParentOf((p) => {
      const n = { ...p };
      for (const d of sorted) n[d.id] = parent;
      return n;
    });
    return sorted;
  };

  useEffect(() => {
    load(TOP).catch(showError);
  }, [zone]);

  const nameOf = (id: string) => {
    const parent = parentOf[id];
    return children[parent ?? TOP]?.find((d) => d.id === id)?.name ?? '';
  };

  const toggle = (id: string) => {
    const next = new Set(open);
    if (next.has(id)) next.delete(id);
    else {
      next.add(id);
      load(id).catch(showError);
    }
    setOpen(next);
  };

  const select = (id: string) => navigate(notesHref(zone, { dir: id }));

  const fail = (e: unknown) => {
    if (e instanceof ApiError && e.code !== 'OFFLINE') {
      const msg = e.fields ? Object.values(e.fields).flat().map((f) => f.message ?? f.code).join('；') : e.message;
      setForm((f) => (f ? { ...f, busy: false, error: msg } : f));
    } else {
      setForm((f) => (f ? { ...f, busy: false } : f));
      showError(e);
    }
  };

  const submitCreate = async () => {
    const c = checkPath(text);
    if ('error' in c) return setForm({ kind: 'create', error: c.error });
    setForm({ kind: 'create', busy: true });
    try {
      await dirs.create(zone, c.path, selected || undefined);
      await load(selected);
      if (selected) setOpen((o) => new Set(o).add(selected));
      setForm(null);
    } catch (e) {
      fail(e);
    }
  };

  const submitRename = async () => {
    const c = checkName(text);
    if ('error' in c) return setForm({ kind: 'rename', error: c.error });
    const parent = parentOf[selected] ?? TOP;
    const siblings = children[parent] ?? [];
    if (siblings.some((d) => d.name === c.name)) return setForm({ kind: 'rename', error: t.folderExists });
    setForm({ kind: 'rename', busy: true });
    try {
      await dirs.rename(zone, selected, c.name);
      await load(parent);
      setForm(null);
    } catch (e) {
      fail(e);
    }
  };

  /** Moves `id` under `dest` (TOP for the top level) after the checks the server does not make. */
  const move = async (id: string, dest: string) => {
    const name = nameOf(id);
    if (dest === id) return setForm({ kind: 'move', error: t.moveOntoItself });
    setForm({ kind: 'move', busy: true });
    try {
      if (dest) {
        const info = await dirs.info(zone, dest);
        if (info.path.id_path.split('/').includes(id)) return setForm({ kind: 'move', error: t.moveOntoItself });
      }
      const there = await load(dest);
      if (there.some((d) => d.id === id)) return setForm(null);
      if (there.some((d) => d.name === name)) return setForm({ kind: 'move', error: t.folderExists });
      const from = parentOf[id] ?? TOP;
      await dirs.move(zone, id, dest);
      await Promise.all([load(from), load(dest)]);
      if (dest) setOpen((o) => new Set(o).add(dest));
      setForm(null);
    } catch (e) {
      fail(e);
    }
  };

  const startForm = (kind: 'create' | 'rename' | 'move') => {
    setText(kind === 'rename' ? nameOf(selected) : '');
    setTarget(TOP);
    setForm({ kind });
  };

  // Every loaded folder, depth first, for the move destination list.
  const flat: { item: DirItem; depth: number }[] = [];
  const walk = (parent: string, depth: number) => {
    for (const d of children[parent] ?? []) {
      flat.push({ item: d, depth });
      if (open.has(d.id)) walk(d.id, depth + 1);
    }
  };
  walk(TOP, 0);
  const isInside = (id: string, ancestor: string): boolean => {
    for (let cur: string | undefined = id; cur; cur = parentOf[cur]) if (cur === ancestor) return true;
    return false;
  };

  const renderLevel = (parent: string) => {
    const items = children[parent];
    if (!items) return null;
    if (!items.length && parent === TOP) return <p class="muted">{t.noFolders}</p>;
    return (
      <ul class="tree" role={parent === TOP ? 'tree' : 'group'}>
        {items.map((d) => (
          <li key={d.id} role="treeitem" aria-expanded={open.has(d.id)} aria-selected={selected === d.id}>
            <div
              class={`node ${selected === d.id ? 'active' : ''}`}
              draggable
              onDragStart={(e) => {
                setDragged(d.id);
                e.dataTransfer?.setData('text/plain', d.id);
              }}
              onDragOver={(e) => dragged && e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                if (dragged) void move(dragged, d.id);
                setDragged('');
              }}
            >
              <button type="button" class="twisty" aria-label={open.has(d.id) ? t.collapse : t.expand} onClick={() => toggle(d.id)}>
                {open.has(d.id) ? '▾' : '▸'}
              </button>
              <a class="name" href={notesHref(zone, { dir: d.id })} onClick={(e) => { e.preventDefault(); select(d.id); }}>
                {d.name}
              </a>
            </div>
            {open.has(d.id) && renderLevel(d.id)}
          </li>
        ))}
      </ul>
    );
  };

  return (
    <nav class="folders" aria-label={t.folders}>
      <div class="folders-head">
        <a
          class={`node all ${selected ? '' : 'active'}`}
          href={notesHref(zone)}
          onDragOver={(e) => dragged && e.preventDefault()}
          onDrop={(e) => {
            e.preventDefault();
            if (dragged) void move(dragged, TOP);
            setDragged('');
          }}
        >
          {t.allNotes}
        </a>
      </div>
      <div class="folder-actions">
        <button type="button" onClick={() => startForm('create')}>{t.newFolder}</button>
        <button type="button" disabled={!selected} onClick={() => startForm('rename')}>{t.rename}</button>
        <button type="button" disabled={!selected} onClick={() => startForm('move')}>{t.move}</button>
      </div>
      {form && (
        <form
          class="folder-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (form.kind === 'create') void submitCreate();
            else if (form.kind === 'rename') void submitRename();
            else void move(selected, target);
          }}
        >
          {form.kind === 'move' ? (
            <select aria-label={t.moveTo} value={target} onChange={(e) => setTarget((e.target as HTMLSelectElement).value)}>
              <option value={TOP}>{t.topLevel}</option>
              {flat
                .filter(({ item }) => !isInside(item.id, selected))
                .map(({ item, depth }) => (
                  <option key={item.id} value={item.id}>
                    {'\u00a0\u00a0'.repeat(depth)}
                    {item.name}
                  </option>
                ))}
            </select>
          ) : (
            <input
              aria-label={form.kind === 'create' ? t.newFolder : t.rename}
              placeholder={form.kind === 'create' ? t.newFolderPlaceholder : ''}
              value={text}
              onInput={(e) => setText((e.target as HTMLInputElement).value)}
              autoFocus
            />
          )}
          <div class="row">
            <button type="submit" class="primary" disabled={form.busy}>
              {form.kind === 'create' ? t.create : form.kind === 'rename' ? t.save : t.move}
            </button>
            <button type="button" onClick={() => setForm(null)}>{t.cancel}</button>
          </div>
          {form.error && (
            <small class="field-error" role="alert">
              {form.error}
            </small>
          )}
        </form>
      )}
      {renderLevel(TOP)}
    </nav>
  );
}

// The note editor: Tiptap over the flat block schema, saving through NoteSession.
import { Editor } from '@tiptap/core';
import { useEffect, useRef, useState } from 'preact/hooks';
import { dirs } from '../api/routes';
import type { DirItem } from '../api/types';
import { extensions } from '../editor/extensions';
import { insertImages, uploadsIdle, type UploadStorage } from '../editor/plugins/upload-paste';
import { t } from '../i18n';
import type { PmNode } from '../model/codec';
import { sortDirs } from '../model/dirs';
import { NoteSession, type SaveStatus } from '../model/session';
import { noteHref, notesHref } from '../router';
import { settleUploads } from '../upload/placeholders';
import { refreshNoteLists } from './NoteList';
import { NotePicker } from './NotePicker';
import { showError } from './notice';
import { TagBar } from './TagBar';

export interface NoteEditorProps {
  zone: string;
  id: string;
  isNew: boolean;
  dir: string;
}

export const SAVE_DELAY_MS = 1500;
const RETRY_MS = 5000;
const IMAGE_ACCEPT = 'image/png,image/jpeg,image/gif,image/bmp,image/webp';

interface PickerAt {
  pos: number;
  /** Put back when the picker is closed without a pick ("[[" that opened it). */
  cancelText: string;
  left: number;
  top: number;
}

const statusText: Record<SaveStatus, string> = {
  idle: '',
  unsaved: t.unsaved,
  saving: t.saving,
  saved: t.saved,
  failed: t.saveFailed,
};

export function NoteEditor({ zone, id, isNew, dir }: NoteEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<Editor | null>(null);
  const sessionRef = useRef<NoteSession | null>(null);
  const timer = useRef(0);
  const [title, setTitle] = useState('');
  const [status, setStatus] = useState<SaveStatus>('idle');
  const [ready, setReady] = useState(false);
  const [readOnly, setReadOnly] = useState(false);
  const [missing, setMissing] = useState(0);
  const [conflict, setConflict] = useState(false);
  const [stored, setStored] = useState(false);
  const [folders, setFolders] = useState<{ id: string; name: string }[]>([]);
  const [pathId, setPathId] = useState(dir);
  const [, force] = useState(0);
  const uploads = useRef<UploadStorage | null>(null);
  /** Changes made since the last save began. */
  const dirty = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const [picker, setPicker] = useState<PickerAt | null>(null);
  const pickerRef = useRef<PickerAt | null>(null);

  const openPicker = (pos: number, cancelText: string) => {
    const ed = editorRef.current;
    if (!ed || ed.isDestroyed) return;
    const c = ed.view.coordsAtPos(Math.min(pos, ed.state.doc.content.size));
    pickerRef.current = { pos, cancelText, left: c.left, top: c.bottom + 4 };
    setPicker(pickerRef.current);
  };
  // Closes the picker once: with a pick, a link chip goes where it was opened; without
  // one, the text that opened it goes back.
  const closePicker = (item?: { itemid: string; title: string }) => {
    const at = pickerRef.current;
    pickerRef.current = null;
    setPicker(null);
    const ed = editorRef.current;
    if (!at || !ed || ed.isDestroyed) return;
    const pos = Math.min(at.pos, ed.state.doc.content.size);
    if (item) {
      ed.chain().focus().insertContentAt(pos, { type: 'kivoraItem', attrs: item }).run();
    } else if (at.cancelText) {
      ed.chain().focus().insertContentAt(pos, at.cancelText).run();
    } else {
      ed.commands.focus();
    }
  };

  const schedule = (delay = SAVE_DELAY_MS) => {
    window.clearTimeout(timer.current);
    dirty.current = true;
    setStatus('unsaved');
    timer.current = window.setTimeout(() => void saveNow(), delay);
  };

  // Leaving the page does not wait for uploads (it would not finish): what is there is
  // saved, without the images still on their way.
  const saveNow = async (waitForUploads = true) => {
    window.clearTimeout(timer.current);
    const s = sessionRef.current;
    if (!s) return;
    try {
      // A save never holds a placeholder: it waits for the uploads in flight.
      if (uploads.current && waitForUploads) await uploadsIdle(uploads.current);
      dirty.current = false;
      await s.save();
      if (s.stored && !stored) setStored(true);
      refreshNoteLists();
    } catch (e) {
      showError(e);
      timer.current = window.setTimeout(() => void saveNow(), RETRY_MS);
    }
  };

  useEffect(() => {
    // The document as it was when the note was left: the save that leaving starts may
    // read it after the editor is gone.
    let left: PmNode[] | null = null;
    const s = new NoteSession(
      zone,
      id,
      dir,
      () =>
        settleUploads(
          left ?? ((editorRef.current?.getJSON().content ?? []) as PmNode[]),
          uploads.current?.done ?? new Map(),
        ),
    );
    sessionRef.current = s;
    // A save that ends while newer changes wait (an upload, the delay) has not saved them.
    s.onStatus = (st) => setStatus(st === 'saved' && dirty.current ? 'unsaved' : st);
    s.onConflict = () => setConflict(true);
    let live = true;
    s.load(isNew)
      .then((r) => {
        if (!live || !host.current) return;
        setTitle(r.title);
        setPathId(r.pathId);
        setReadOnly(r.readOnly);
        setMissing(r.missing);
        setStored(!r.isNew);
        const editor = new Editor({
          element: host.current,
          extensions: extensions({ zone, onError: showError, openPicker }),
          editable: !r.readOnly,
          content: { type: 'doc', content: r.nodes.length ? r.nodes : [{ type: 'paragraph' }] },
          onUpdate: ({ transaction }) => {
            if (transaction.docChanged) schedule();
          },
          onSelectionUpdate: () => force((n) => n + 1),
          onTransaction: () => force((n) => n + 1),
        });
        // An empty transaction: the block-id plugin gives ids to a fresh document.
        editor.view.dispatch(editor.state.tr);
        editorRef.current = editor;
        uploads.current = editor.storage.imageUpload;
        setReady(true);
        void loadFolders(r.pathId, r.dirName);
      })
      .catch((e) => {
        if (live) showError(e);
      });

    const onHide = () => void saveNow(false);
    window.addEventListener('pagehide', onHide);
    return () => {
      live = false;
      window.removeEventListener('pagehide', onHide);
      window.clearTimeout(timer.current);
      // Leaving the note saves it.
      if (editorRef.current) left = editorRef.current.getJSON().content as PmNode[];
      const st = uploads.current;
      void (st ? uploadsIdle(st) : Promise.resolve())
        .then(() => s.save())
        .then(refreshNoteLists, () => {});
      editorRef.current?.destroy();
      editorRef.current = null;
    };
  }, []);

  // The folder choice: the top-level folders, and the note's own folder by its path.
  const loadFolders = async (current: string, currentName: string) => {
    try {
      const { sub_dirs } = await dirs.list(zone);
      const list = sortDirs(sub_dirs).map((d: DirItem) => ({ id: d.id, name: d.name }));
      if (current && !list.some((d) => d.id === current)) {
        const name = currentName || (await dirs.info(zone, current)).path.name_path;
        list.unshift({ id: current, name: name || current });
      }
      setFolders(list);
    } catch (e) {
      showError(e);
    }
  };

  const onTitle = (v: string) => {
    setTitle(v);
    if (sessionRef.current) sessionRef.current.meta.title = v;
    schedule();
  };
  const onFolder = (v: string) => {
    setPathId(v);
    if (sessionRef.current) sessionRef.current.meta.pathId = v;
    schedule(0);
  };

  const ed = editorRef.current;
  const btn = (label: string, active: boolean, run: () => void, key?: string) => (
    <button
      type="button"
      key={key ?? label}
      class={active ? 'on' : ''}
      aria-pressed={active}
      title={label}
      disabled={!ed || readOnly}
      onMouseDown={(e) => e.preventDefault()}
      onClick={run}
    >
      {label}
    </button>
  );
  const chain = () => ed!.chain().focus();

  return (
    <article class="editor">
      <header class="note-head">
        <a class="back" href={notesHref(zone, { dir })} aria-label={t.backToList}>
          ‹
        </a>
        <input
          class="title"
          aria-label={t.titlePlaceholder}
          placeholder={t.titlePlaceholder}
          value={title}
          disabled={!ready || readOnly}
          onInput={(e) => onTitle((e.target as HTMLInputElement).value)}
        />
        <span class={`save-status ${status}`} role="status" data-status={status}>
          {statusText[status]}
        </span>
        {stored && (
          <a class="button" href={noteHref(zone, id, { read: true })} onClick={() => void saveNow()}>
            {t.read}
          </a>
        )}
      </header>
      {conflict && (
        <div class="banner conflict" role="alert">
          <span class="msg">{t.conflict}</span>
          <button type="button" onClick={() => location.reload()}>
            {t.reload}
          </button>
          <button
            type="button"
            onClick={() => {
              setConflict(false);
              sessionRef.current?.keepMine().catch(showError);
            }}
          >
            {t.keepMine}
          </button>
        </div>
      )}
      {readOnly && <p class="notice">{t.readOnly}</p>}
      {missing > 0 && <p class="notice">{t.missingBlock(missing)}</p>}
      <div class="meta-row">
        <select aria-label={t.moveTo} value={pathId} disabled={!ready || readOnly} onChange={(e) => onFolder((e.target as HTMLSelectElement).value)}>
          <option value="">{t.topLevel}</option>
          {folders.map((f) => (
            <option key={f.id} value={f.id}>
              {f.name}
            </option>
          ))}
        </select>
        {stored && <TagBar zone={zone} noteId={id} />}
      </div>
      <div class="toolbar" role="toolbar">
        {ed && (
          <>
            {btn(t.paragraph, ed.isActive('paragraph'), () => chain().setParagraph().run())}
            {[1, 2, 3, 4].map((l) =>
              btn(t.heading(l), ed.isActive('heading', { level: l }), () => chain().toggleHeading({ level: l as 1 | 2 | 3 | 4 }).run(), `h${l}`),
            )}
            {btn(t.bulletList, ed.isActive('listItemFlat', { type: null }), () => chain().toggleFlatList(false).run())}
            {btn(t.orderedList, ed.isActive('listItemFlat', { type: '1' }), () => chain().toggleFlatList(true).run())}
            {btn(t.outdent, false, () => chain().indentFlat(-1).run())}
            {btn(t.indent, false, () => chain().indentFlat(1).run())}
            {btn(t.quote, ed.isActive('blockquote'), () => chain().toggleBlockquote().run())}
            {btn(t.codeBlock, ed.isActive('codeBlock'), () => chain().toggleCodeBlock().run())}
            {btn(t.bold, ed.isActive('bold'), () => chain().toggleBold().run())}
            {btn(t.italic, ed.isActive('italic'), () => chain().toggleItalic().run())}
            {btn(t.underline, ed.isActive('underline'), () => chain().toggleUnderline().run())}
            {btn(t.strike, ed.isActive('strike'), () => chain().toggleStrike().run())}
            {btn(t.code, ed.isActive('code'), () => chain().toggleCode().run())}
            {btn(t.subscript, ed.isActive('subscript'), () => chain().toggleSubscript().run())}
            {btn(t.superscript, ed.isActive('superscript'), () => chain().toggleSuperscript().run())}
            {btn(t.insertImage, false, () => fileInput.current?.click())}
            {btn(t.insertFormula, false, () => chain().insertFormula().run())}
            {btn(t.insertNoteLink, false, () => openPicker(ed.state.selection.from, ''))}
          </>
        )}
      </div>
      <input
        ref={fileInput}
        type="file"
        accept={IMAGE_ACCEPT}
        multiple
        hidden
        aria-label={t.insertImage}
        onChange={(e) => {
          const el = e.target as HTMLInputElement;
          const files = [...(el.files ?? [])];
          el.value = '';
          if (ed && files.length) void insertImages(ed, files);
        }}
      />
      <div class="editor-host kivora-content" ref={host} />
      {picker && (
        <NotePicker
          zone={zone}
          exclude={id}
          left={picker.left}
          top={picker.top}
          onPick={(item) => closePicker(item)}
          onClose={() => closePicker()}
        />
      )}
    </article>
  );
}

// Images from the toolbar, a paste or a drop: each accepted file is shown at once as a
// placeholder (its blob address), prepared (scaled down when too large), uploaded, and
// then replaced by the stored image; a failed upload removes its placeholder. Saves
// wait for the uploads in flight (uploadsIdle).
import { Extension, type Editor } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { Node as PmNode } from '@tiptap/pm/model';
import { newId } from '../../model/ids';
import { checkImage, prepareImage, uploadImage, type UploadedImage } from '../../upload/image';
import { settledAttrs } from '../../upload/placeholders';
import { blockRange } from '../blocks';

export interface UploadOptions {
  zone: string;
  onError: (e: unknown) => void;
}
export interface UploadStorage {
  pending: Map<string, Promise<void>>;
  /** Results by upload id, kept for the editor's life: undo and redo can bring a placeholder back. */
  done: Map<string, UploadedImage | null>;
}

declare module '@tiptap/core' {
  interface Storage {
    imageUpload: UploadStorage;
  }
}

/** Files taken from one paste or drop. */
export const MAX_FILES_AT_ONCE = 20;
const key = new PluginKey('imageUpload');

const storage = (editor: Editor) => editor.storage.imageUpload;

/** Resolves once no upload of this editor is in flight. */
export async function uploadsIdle(st: UploadStorage): Promise<void> {
  while (st.pending.size) await Promise.allSettled([...st.pending.values()]);
}

/** Inserts the accepted ones of `files` at `at` (default: the selection) and uploads them. */
export async function insertImages(editor: Editor, files: readonly File[], at?: number): Promise<void> {
  const ext = editor.extensionManager.extensions.find((e) => e.name === 'imageUpload');
  const options = ext?.options as UploadOptions;
  const accepted: { file: File; type: Awaited<ReturnType<typeof checkImage>>; id: string; url: string }[] = [];
  for (const file of files.slice(0, MAX_FILES_AT_ONCE)) {
    try {
      const type = await checkImage(file);
      accepted.push({ file, type, id: newId(), url: URL.createObjectURL(file) });
    } catch (e) {
      options.onError(e);
    }
  }
  if (!accepted.length) return;
  if (editor.isDestroyed) {
    for (const a of accepted) URL.revokeObjectURL(a.url);
    return;
  }
  const { state } = editor;
  const type = editor.schema.nodes.kivoraImage!;
  const nodes = accepted.map((a) => type.create({ uploading: a.id, src: a.url, title: a.file.name || null }));
  const r = blockRange(state.doc, at ?? state.selection.from);
  editor.view.dispatch(state.tr.replaceWith(r.from, r.to, nodes).scrollIntoView());

  const st = storage(editor);
  for (const a of accepted) {
    const job = (async () => {
      try {
        const file = await prepareImage(a.file, a.type);
        st.done.set(a.id, await uploadImage(options.zone, file));
      } catch (e) {
        st.done.set(a.id, null);
        options.onError(e);
      } finally {
        st.pending.delete(a.id);
        if (!editor.isDestroyed) editor.view.dispatch(editor.state.tr.setMeta(key, a.id));
        URL.revokeObjectURL(a.url);
      }
    })();
    st.pending.set(a.id, job);
  }
}

const filesOf = (dt: DataTransfer | null): File[] => (dt ? [...dt.files] : []);

export const ImageUpload = Extension.create<UploadOptions, UploadStorage>({
  name: 'imageUpload',
  addOptions() {
    return { zone: '', onError: () => {} };
  },
  addStorage() {
    return { pending: new Map(), done: new Map() };
  },
  addProseMirrorPlugins() {
    const editor = this.editor;
    const st = this.storage;
    return [
      new Plugin({
        key,
        props: {
          handlePaste: (_view, event) => {
            const files = filesOf(event.clipboardData);
            if (!files.length || !editor.isEditable) return false;
            void insertImages(editor, files);
            return true;
          },
          handleDrop: (view, event, _slice, moved) => {
            const files = filesOf(event.dataTransfer);
            if (moved || !files.length || !editor.isEditable) return false;
            event.preventDefault();
            const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos;
            void insertImages(editor, files, at);
            return true;
          },
        },
        // A placeholder whose upload has ended becomes the stored image, or goes.
        appendTransaction: (_trs, _old, state) => {
          if (!st.done.size) return null;
          const ends: { pos: number; node: PmNode; result: UploadedImage | null }[] = [];
          state.doc.descendants((node, pos) => {
            const id = node.attrs.uploading as string | null | undefined;
            if (node.type.name === 'kivoraImage' && id && st.done.has(id)) ends.push({ pos, node, result: st.done.get(id)! });
            return !node.isTextblock;
          });
          if (!ends.length) return null;
          const tr = state.tr;
          for (const { pos, node, result } of ends.reverse()) {
            if (result) tr.setNodeMarkup(pos, undefined, settledAttrs(node.attrs, result));
            else tr.delete(pos, pos + node.nodeSize);
          }
          return tr.setMeta('addToHistory', false);
        },
      }),
    ];
  },
});

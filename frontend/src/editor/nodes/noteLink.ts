// A link to another note: an inline chip holding the note's id and its title as it was
// when linked (the server renders that snapshot). "[[" opens the note picker; a click on
// a chip opens the note.
import { InputRule, Node } from '@tiptap/core';
import { t } from '../../i18n';
import { navigate, noteHref } from '../../router';
import { atomDom, dataAttr } from './attrs';

export interface NoteLinkOptions {
  zone: string;
  /** Opens the picker for a link at `pos`; `cancelText` goes back there when it is closed. */
  openPicker: (pos: number, cancelText: string) => void;
}

export const KivoraItem = Node.create<NoteLinkOptions>({
  name: 'kivoraItem',
  group: 'inline',
  inline: true,
  atom: true,
  addOptions() {
    return { zone: '', openPicker: () => {} };
  },
  addAttributes() {
    return { itemid: dataAttr('itemid'), title: dataAttr('title') };
  },
  parseHTML() {
    return [{ tag: 'span[data-type="kivora-item"]' }];
  },
  renderHTML({ node, HTMLAttributes }) {
    return [
      'span',
      { ...HTMLAttributes, 'data-type': 'kivora-item', class: 'kv-chip' },
      String(node.attrs.title ?? node.attrs.itemid ?? t.noteLink),
    ];
  },

  addInputRules() {
    return [
      new InputRule({
        find: /\[\[$/,
        handler: ({ state, range }) => {
          if (!this.editor.isEditable) return null;
          // The first "[" is in the text; the second, being typed, never gets there.
          state.tr.delete(range.from, range.to);
          const pos = range.from;
          setTimeout(() => this.options.openPicker(pos, '[['), 0);
        },
      }),
    ];
  },

  addNodeView() {
    const zone = this.options.zone;
    return ({ node }) => {
      const dom = atomDom('span', 'kv-chip');
      dom.setAttribute('role', 'link');
      const title = String(node.attrs.title ?? node.attrs.itemid ?? t.noteLink);
      dom.textContent = title;
      dom.title = t.openNote(title);
      const id = node.attrs.itemid;
      if (typeof id === 'string' && id) {
        dom.dataset.itemid = id;
        dom.addEventListener('click', (e) => {
          e.preventDefault();
          navigate(noteHref(zone, id));
        });
      }
      return { dom, ignoreMutation: () => true };
    };
  },
});

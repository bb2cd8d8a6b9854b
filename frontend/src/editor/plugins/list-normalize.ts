// Keeps every run of flat list items starting at indent 0 and at most one level deeper
// per item (see model/lists.ts).
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { normalizeDoc } from '../../model/lists';

export const ListNormalize = Extension.create({
  name: 'listNormalize',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('listNormalize'),
        appendTransaction: (trs, _old, state) => {
          if (!trs.some((tr) => tr.docChanged)) return null;
          const indents: (number | null)[] = [];
          state.doc.forEach((n) => indents.push(n.type.name === 'listItemFlat' ? n.attrs.indent : null));
          const want = normalizeDoc(indents);
          const tr = state.tr;
          let changed = false;
          let i = 0;
          state.doc.forEach((n, pos) => {
            const w = want[i++];
            if (w !== null && w !== n.attrs.indent) {
              tr.setNodeMarkup(pos, undefined, { ...n.attrs, indent: w });
              changed = true;
            }
          });
          return changed ? tr : null;
        },
      }),
    ];
  },
});

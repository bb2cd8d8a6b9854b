// Every top-level node carries a unique block id: a node without one, or with one an
// earlier node already has (a split, a paste), gets a new id; the first keeps its own.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { BLOCK_TYPES } from '../../model/codec';
import { newId } from '../../model/ids';

export const BlockIds = Extension.create({
  name: 'blockIds',
  addGlobalAttributes() {
    return [
      {
        types: [...BLOCK_TYPES],
        attributes: {
          // Ids are never taken from pasted HTML: pasted blocks are new blocks.
          bid: { default: null, parseHTML: () => null, renderHTML: () => ({}) },
        },
      },
    ];
  },
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('blockIds'),
        // Runs after every transaction (an empty one too, which is how a fresh document
        // gets its ids); a document whose ids are all in order costs one walk.
        appendTransaction: (_trs, _old, state) => {
          const seen = new Set<string>();
          const tr = state.tr;
          let changed = false;
          state.doc.forEach((node, pos) => {
            const bid = node.attrs.bid as string | null;
            if (bid && !seen.has(bid)) {
              seen.add(bid);
              return;
            }
            const id = newId();
            seen.add(id);
            tr.setNodeMarkup(pos, undefined, { ...node.attrs, bid: id });
            changed = true;
          });
          if (!changed) return null;
          return tr.setMeta('addToHistory', false);
        },
      }),
    ];
  },
});

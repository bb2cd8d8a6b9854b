// Numbers of ordered flat list items, as decorations (they are not stored).
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { Node as PmNode } from '@tiptap/pm/model';
import { numberRun } from '../../model/lists';

function decorate(doc: PmNode): DecorationSet {
  const decos: Decoration[] = [];
  let run: { pos: number; size: number; indent: number; ordered: boolean }[] = [];
  const flush = () => {
    const numbers = numberRun(run);
    run.forEach((it, i) => {
      const n = numbers[i];
      if (n !== null) decos.push(Decoration.node(it.pos, it.pos + it.size, { 'data-number': `${n}.` }));
    });
    run = [];
  };
  doc.forEach((node, pos) => {
    if (node.type.name === 'listItemFlat') {
      run.push({ pos, size: node.nodeSize, indent: node.attrs.indent, ordered: node.attrs.type === '1' });
    } else {
      flush();
    }
  });
  flush();
  return DecorationSet.create(doc, decos);
}

export const ListNumbers = Extension.create({
  name: 'listNumbers',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('listNumbers'),
        props: { decorations: (state) => decorate(state.doc) },
      }),
    ];
  },
});

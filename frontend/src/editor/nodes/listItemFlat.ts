// A flat list item: one textblock with an indent and a list type ("1" = ordered). Lists
// are runs of such blocks; nesting is only the indent.
import { Node, textblockTypeInputRule, type Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { MAX_INDENT } from '../../model/codec';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    listItemFlat: {
      toggleFlatList: (ordered: boolean) => ReturnType;
      indentFlat: (delta: number) => ReturnType;
    };
  }
}

function currentItem(editor: Editor): { node: PmNode; pos: number } | null {
  const { $from } = editor.state.selection;
  if ($from.depth < 1) return null;
  const node = $from.node(1);
  if (node.type.name !== 'listItemFlat') return null;
  return { node, pos: $from.before(1) };
}

export const ListItemFlat = Node.create({
  name: 'listItemFlat',
  group: 'block',
  content: 'inline*',
  defining: true,

  addAttributes() {
    return {
      indent: {
        default: 0,
        parseHTML: (el) => Number(el.getAttribute('data-indent') ?? 0) || 0,
        renderHTML: (a) => ({ 'data-indent': a.indent, style: `--indent:${a.indent}` }),
      },
      type: {
        default: null,
        parseHTML: (el) => (el.getAttribute('data-list') === 'ordered' ? '1' : null),
        renderHTML: (a) => ({ 'data-list': a.type === '1' ? 'ordered' : 'bullet' }),
      },
    };
  },

  parseHTML() {
    return [{ tag: 'div[data-type="list-item-flat"]' }];
  },

  renderHTML({ HTMLAttributes }) {
    return ['div', { ...HTMLAttributes, 'data-type': 'list-item-flat', class: 'flat-li' }, 0];
  },

  addCommands() {
    return {
      toggleFlatList:
        (ordered) =>
        ({ state, tr, dispatch }) => {
          const { from, to } = state.selection;
          const want = ordered ? '1' : null;
          let allSame = true;
          state.doc.nodesBetween(from, to, (n, _pos, parent) => {
            if (parent !== state.doc) return false;
            if (n.type.name !== this.name || n.attrs.type !== want) allSame = false;
            return false;
          });
          state.doc.nodesBetween(from, to, (n, pos, parent) => {
            if (parent !== state.doc) return false;
            if (allSame) {
              tr.setNodeMarkup(pos, state.schema.nodes.paragraph, { bid: n.attrs.bid });
            } else if (n.type.name === this.name) {
              tr.setNodeMarkup(pos, undefined, { ...n.attrs, type: want });
            } else if (n.isTextblock && n.type.name !== 'codeBlock') {
              tr.setNodeMarkup(pos, this.type, { bid: n.attrs.bid, indent: 0, type: want });
            }
            return false;
          });
          if (dispatch) dispatch(tr);
          return true;
        },
      indentFlat:
        (delta) =>
        ({ state, tr, dispatch }) => {
          const { from, to } = state.selection;
          let touched = false;
          state.doc.nodesBetween(from, to, (n, pos, parent) => {
            if (parent !== state.doc) return false;
            if (n.type.name === this.name) {
              const indent = Math.max(0, Math.min(MAX_INDENT, n.attrs.indent + delta));
              tr.setNodeMarkup(pos, undefined, { ...n.attrs, indent });
              touched = true;
            }
            return false;
          });
          if (!touched) return false;
          if (dispatch) dispatch(tr);
          return true;
        },
    };
  },

  addKeyboardShortcuts() {
    return {
      Enter: ({ editor }) => {
        const item = currentItem(editor);
        if (!item) return false;
        const { state } = editor;
        if (item.node.content.size === 0) {
          // An empty item leaves the list one level at a time.
          const tr = state.tr;
          if (item.node.attrs.indent > 0) {
            tr.setNodeMarkup(item.pos, undefined, { ...item.node.attrs, indent: item.node.attrs.indent - 1 });
          } else {
            tr.setNodeMarkup(item.pos, state.schema.nodes.paragraph, { bid: item.node.attrs.bid });
          }
          editor.view.dispatch(tr);
          return true;
        }
        // Split into an item of the same type and indent; the new one gets its id from
        // the block-id plugin.
        const tr = state.tr.deleteSelection();
        const pos = tr.selection.from;
        tr.split(pos, 1, [{ type: this.type, attrs: { ...item.node.attrs, bid: null } }]);
        editor.view.dispatch(tr.scrollIntoView());
        return true;
      },
      Tab: ({ editor }) => (currentItem(editor) ? editor.commands.indentFlat(1) || true : false),
      'Shift-Tab': ({ editor }) =>
        currentItem(editor) ? editor.commands.indentFlat(-1) || true : false,
      Backspace: ({ editor }) => {
        const item = currentItem(editor);
        const { selection } = editor.state;
        if (!item || !selection.empty || selection.$from.parentOffset !== 0) return false;
        const tr = editor.state.tr;
        if (item.node.attrs.indent > 0) {
          tr.setNodeMarkup(item.pos, undefined, { ...item.node.attrs, indent: item.node.attrs.indent - 1 });
        } else {
          tr.setNodeMarkup(item.pos, editor.state.schema.nodes.paragraph, { bid: item.node.attrs.bid });
        }
        editor.view.dispatch(tr);
        return true;
      },
    };
  },

  addInputRules() {
    return [
      textblockTypeInputRule({
        find: /^\s*([-+*])\s$/,
        type: this.type,
        getAttributes: () => ({ indent: 0, type: null }),
      }),
      textblockTypeInputRule({
        find: /^\s*1[.)]\s$/,
        type: this.type,
        getAttributes: () => ({ indent: 0, type: '1' }),
      }),
    ];
  },
});

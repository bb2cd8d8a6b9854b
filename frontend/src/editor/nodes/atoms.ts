// The raw block: a stored block the editor cannot edit, carried as it came (the image,
// formula and note-link atoms have their own files).
import { Node } from '@tiptap/core';
import { t } from '../../i18n';

export const RawBlock = Node.create({
  name: 'rawBlock',
  group: 'block',
  atom: true,
  addAttributes() {
    // The stored JSON, kept as it came; never parsed from pasted HTML.
    return { json: { default: null, parseHTML: () => null, renderHTML: () => ({}) } };
  },
  parseHTML() {
    return [];
  },
  renderHTML({ node }) {
    const type = (node.attrs.json as { type?: unknown } | null)?.type;
    return [
      'div',
      { class: 'kv-raw', 'data-type': 'raw-block', contenteditable: 'false' },
      `${t.unknownBlock}${typeof type === 'string' ? ` · ${type}` : ''}`,
    ];
  },
});

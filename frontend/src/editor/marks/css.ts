// A named style: <span class="name">, one palette shared with the book style sheet.
import { Mark } from '@tiptap/core';

export const CSS_NAMES = ['red', 'orange', 'green', 'blue', 'purple', 'gray', 'highlight'] as const;

export const CssMark = Mark.create({
  name: 'css',
  addAttributes() {
    return {
      name: {
        default: null,
        parseHTML: (el) => [...el.classList].find((c) => (CSS_NAMES as readonly string[]).includes(c)) ?? null,
        renderHTML: (a) => (a.name ? { class: String(a.name) } : {}),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'span[class]', getAttrs: (el) => ([...(el as HTMLElement).classList].some((c) => (CSS_NAMES as readonly string[]).includes(c)) ? null : false) }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['span', HTMLAttributes, 0];
  },
});

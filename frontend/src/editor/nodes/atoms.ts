// The product's own atoms: image and formula blocks, the inline note link, and the
// raw block that carries a stored block the editor cannot edit.
import { Node } from '@tiptap/core';
import { t } from '../../i18n';

const dataAttr = (name: string) => ({
  default: null,
  parseHTML: (el: HTMLElement) => el.getAttribute(`data-${name}`),
  renderHTML: (a: Record<string, unknown>) =>
    a[name] === null || a[name] === undefined ? {} : { [`data-${name}`]: String(a[name]) },
});

export const KivoraImage = Node.create({
  name: 'kivoraImage',
  group: 'block',
  atom: true,
  draggable: true,
  addAttributes() {
    return {
      storekey: dataAttr('storekey'),
      src: dataAttr('src'),
      rw: dataAttr('rw'),
      rh: dataAttr('rh'),
      scale: dataAttr('scale'),
      title: dataAttr('title'),
    };
  },
  parseHTML() {
    return [{ tag: 'figure[data-type="kivora-image"]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['figure', { ...HTMLAttributes, 'data-type': 'kivora-image', class: 'kv-image' }];
  },
  addNodeView() {
    return ({ node }) => {
      const dom = document.createElement('figure');
      dom.className = 'kv-image';
      dom.contentEditable = 'false';
      const src = node.attrs.src as string | null;
      if (src) {
        const img = document.createElement('img');
        // Only the path: the server may know itself by another host name.
        try {
          const u = new URL(src, location.origin);
          img.src = u.pathname + u.search;
        } catch {
          img.src = src;
        }
        img.alt = (node.attrs.title as string) ?? '';
        dom.append(img);
      } else {
        dom.textContent = `${t.image}: ${node.attrs.title ?? node.attrs.storekey ?? ''}`;
      }
      return { dom };
    };
  },
});

export const KivoraKatex = Node.create({
  name: 'kivoraKatex',
  group: 'block',
  atom: true,
  addAttributes() {
    return { expr: dataAttr('expr') };
  },
  parseHTML() {
    return [{ tag: 'div[data-type="kivora-katex"]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['div', { ...HTMLAttributes, 'data-type': 'kivora-katex', class: 'kv-katex' }];
  },
  addNodeView() {
    return ({ node }) => {
      const dom = document.createElement('div');
      dom.className = 'kv-katex';
      dom.contentEditable = 'false';
      const expr = String(node.attrs.expr ?? '');
      dom.textContent = expr;
      void import('../katex').then(({ renderFormula }) => renderFormula(dom, expr, true));
      return { dom };
    };
  },
});

export const KivoraItem = Node.create({
  name: 'kivoraItem',
  group: 'inline',
  inline: true,
  atom: true,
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
});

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

// Shared by the atoms: attributes kept in data-* attributes of the editor's HTML (copy
// and paste), and the outer element of a node view.
export const dataAttr = (name: string, numeric = false) => ({
  default: null,
  parseHTML: (el: HTMLElement) => {
    const v = el.getAttribute(`data-${name}`);
    if (v === null || !numeric) return v;
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  },
  renderHTML: (a: Record<string, unknown>) =>
    a[name] === null || a[name] === undefined ? {} : { [`data-${name}`]: String(a[name]) },
});

/** The outer element of an atom's node view: not editable text. */
export function atomDom<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const dom = document.createElement(tag);
  dom.className = className;
  dom.contentEditable = 'false';
  return dom;
}

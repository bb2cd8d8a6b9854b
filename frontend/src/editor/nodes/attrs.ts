// Node attributes kept in data-* attributes of the editor's HTML (copy and paste).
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

// KaTeX, loaded on first use (its own chunk with its style sheet).
import katex from 'katex';
import 'katex/dist/katex.min.css';

export function renderFormula(el: HTMLElement, expr: string, display: boolean): void {
  katex.render(expr, el, { displayMode: display, throwOnError: false, maxSize: 50, maxExpand: 500 });
}

// A formula block: typeset by KaTeX (loaded on first use); a click opens its source with
// a live preview. A formula left empty is removed. "$$ " at the start of an empty
// paragraph, or the toolbar, inserts one.
import { InputRule, Node, type Editor } from '@tiptap/core';
import type { EditorState } from '@tiptap/pm/state';
import { t } from '../../i18n';
import { blockRange } from '../blocks';
import { atomDom, dataAttr } from './attrs';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    kivoraKatex: {
      insertFormula: () => ReturnType;
    };
  }
}

/** Formula sources above this are cut when typed (KaTeX's own limits bound the rest). */
export const MAX_FORMULA_LENGTH = 20_000;

const katex = () => import('../katex');

function typeset(el: HTMLElement, expr: string): void {
  el.textContent = expr;
  el.classList.toggle('empty', !expr.trim());
  if (!expr.trim()) {
    el.textContent = t.formulaEmpty;
    return;
  }
  void katex().then(({ renderFormula }) => {
    // A later edit may have replaced what this call was for.
    if (el.dataset.expr === expr) renderFormula(el, expr, true);
  });
  el.dataset.expr = expr;
}

function replaceWithFormula(state: EditorState, from: number, to: number, editor: Editor) {
  return state.tr.replaceWith(from, to, editor.schema.nodes.kivoraKatex!.create({ expr: '' }));
}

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

  addCommands() {
    return {
      insertFormula:
        () =>
        ({ state, dispatch, editor }) => {
          const r = blockRange(state.doc, state.selection.from);
          if (dispatch) dispatch(replaceWithFormula(state, r.from, r.to, editor));
          return true;
        },
    };
  },

  addInputRules() {
    return [
      new InputRule({
        find: /^\$\$\s$/,
        handler: ({ state, range }) => {
          const $from = state.doc.resolve(range.from);
          // Only a top-level paragraph that holds nothing but the "$$" (and the space,
          // when the typed text is already in).
          if ($from.depth !== 1 || $from.parent.type.name !== 'paragraph' || $from.parent.textContent.trimEnd() !== '$$') return null;
          const f = this.editor.schema.nodes.kivoraKatex!.create({ expr: '' });
          state.tr.replaceWith($from.before(1), $from.after(1), f);
        },
      }),
    ];
  },

  addNodeView() {
    return ({ node, editor, getPos }) => {
      let cur = node;
      const dom = atomDom('div', 'kv-katex');
      const view = document.createElement('div');
      view.className = 'kv-katex-view';
      dom.append(view);
      let panel: HTMLElement | null = null;
      let stopOutside: (() => void) | null = null;

      const expr = () => String(cur.attrs.expr ?? '');
      typeset(view, expr());

      const commit = (value: string, refocus: boolean) => {
        if (!panel) return;
        const closing = panel;
        panel = null;
        closing.remove();
        stopOutside?.();
        dom.classList.remove('editing');
        view.hidden = false;
        const pos = getPos();
        if (typeof pos !== 'number' || editor.isDestroyed) return;
        const tr = editor.state.tr;
        if (!value.trim()) tr.delete(pos, pos + cur.nodeSize);
        else if (value !== expr()) tr.setNodeMarkup(pos, undefined, { ...cur.attrs, expr: value });
        else {
          typeset(view, expr());
          if (refocus) editor.commands.focus();
          return;
        }
        editor.view.dispatch(tr);
        if (refocus) editor.commands.focus();
      };

      const open = () => {
        if (panel || !editor.isEditable) return;
        dom.classList.add('editing');
        view.hidden = true;
        panel = document.createElement('div');
        panel.className = 'kv-katex-edit';
        const src = document.createElement('textarea');
        src.value = expr();
        src.maxLength = MAX_FORMULA_LENGTH;
        src.rows = 3;
        src.spellcheck = false;
        src.setAttribute('aria-label', t.formulaSource);
        const preview = document.createElement('div');
        preview.className = 'kv-katex-preview';
        preview.setAttribute('aria-label', t.formulaPreview);
        const done = document.createElement('button');
        done.type = 'button';
        done.textContent = t.formulaDone;
        panel.append(src, preview, done);
        dom.append(panel);
        typeset(preview, src.value);
        src.addEventListener('input', () => typeset(preview, src.value));
        src.addEventListener('keydown', (e) => {
          if (e.key === 'Escape' || (e.key === 'Enter' && (e.ctrlKey || e.metaKey))) {
            e.preventDefault();
            commit(src.value, true);
          }
        });
        done.addEventListener('click', () => commit(src.value, true));
        // Moving to another element, or pressing anywhere outside, ends the edit. A blur
        // that goes nowhere (the window left, the editor redrawn) does not.
        panel.addEventListener('focusout', (e) => {
          const to = e.relatedTarget as globalThis.Node | null;
          if (to && !panel?.contains(to)) commit(src.value, false);
        });
        const outside = (e: PointerEvent) => {
          if (panel && !panel.contains(e.target as globalThis.Node)) commit(src.value, false);
        };
        document.addEventListener('pointerdown', outside, true);
        stopOutside = () => document.removeEventListener('pointerdown', outside, true);
        src.focus();
      };

      dom.addEventListener('click', () => open());
      // A new, empty formula opens at once: right after the update that drew it, before
      // the next key press could land in the editor (and replace the selected formula).
      if (!expr().trim()) {
        queueMicrotask(() => {
          if (dom.isConnected) open();
          else setTimeout(() => dom.isConnected && open(), 0);
        });
      }

      return {
        dom,
        update(n) {
          if (n.type !== cur.type) return false;
          const changed = n.attrs.expr !== cur.attrs.expr;
          cur = n;
          if (changed && !panel) typeset(view, expr());
          return true;
        },
        stopEvent: (e) => Boolean(panel?.contains(e.target as globalThis.Node)),
        ignoreMutation: () => true,
        destroy() {
          panel = null;
          stopOutside?.();
        },
      };
    };
  },
});

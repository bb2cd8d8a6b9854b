// An image block: a stored picture shown at the thumbnail width its display width asks
// for, a placeholder while it uploads, and a handle that sets its display scale.
import { Node } from '@tiptap/core';
import { t } from '../../i18n';
import { clampScale, imageUrl, pathOf } from '../../upload/image';
import { atomDom, dataAttr } from './attrs';

export interface ImageOptions {
  zone: string;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);
const MIN_WIDTH = 32;

/** The address an image node is shown from. */
export function imageSrc(zone: string, a: Record<string, unknown>): string {
  if (a.uploading && typeof a.src === 'string') return a.src;
  if (typeof a.storekey === 'string' && a.storekey) return imageUrl(zone, a.storekey, num(a.rw), num(a.scale));
  if (typeof a.src === 'string' && a.src.trim()) {
    // Only the path: the server may know itself by another host name.
    try {
      return pathOf(a.src.trim());
    } catch {
      return '';
    }
  }
  return '';
}

export const KivoraImage = Node.create<ImageOptions>({
  name: 'kivoraImage',
  group: 'block',
  atom: true,
  draggable: true,
  addOptions() {
    return { zone: '' };
  },
  addAttributes() {
    return {
      storekey: dataAttr('storekey'),
      // A blob address lives only in this page: never taken from pasted HTML.
      src: { ...dataAttr('src'), parseHTML: (el: HTMLElement) => {
        const v = el.getAttribute('data-src');
        return v && !v.startsWith('blob:') ? v : null;
      } },
      rw: dataAttr('rw', true),
      rh: dataAttr('rh', true),
      scale: dataAttr('scale', true),
      title: dataAttr('title'),
      // The id of the upload this placeholder waits for (never saved, never pasted).
      uploading: { default: null, parseHTML: () => null, renderHTML: () => ({}) },
    };
  },
  parseHTML() {
    return [{ tag: 'figure[data-type="kivora-image"]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['figure', { ...HTMLAttributes, 'data-type': 'kivora-image', class: 'kv-image' }];
  },
  addNodeView() {
    const zone = this.options.zone;
    return ({ node, editor, getPos }) => {
      let cur = node;
      const dom = atomDom('figure', 'kv-image');
      const frame = document.createElement('div');
      frame.className = 'kv-image-frame';
      const img = document.createElement('img');
      img.draggable = false;
      const badge = document.createElement('span');
      badge.className = 'kv-uploading';
      badge.textContent = t.uploading;
      const handle = document.createElement('span');
      handle.className = 'kv-resize';
      handle.title = t.resizeImage;
      handle.setAttribute('aria-hidden', 'true');
      const missing = document.createElement('span');
      missing.className = 'kv-image-missing';
      frame.append(img, badge, handle);
      dom.append(frame);

      const render = () => {
        const a = cur.attrs as Record<string, unknown>;
        const src = imageSrc(zone, a);
        const rw = num(a.rw);
        const rh = num(a.rh);
        if (src) {
          if (img.getAttribute('src') !== src) img.setAttribute('src', src);
          if (!img.isConnected) frame.prepend(img);
          missing.remove();
        } else {
          img.remove();
          missing.textContent = `${t.image}: ${String(a.title ?? a.storekey ?? '')}`;
          frame.prepend(missing);
        }
        img.alt = typeof a.title === 'string' ? a.title : '';
        frame.style.width = rw ? `${Math.round(rw * clampScale(num(a.scale)))}px` : '';
        frame.style.aspectRatio = rw && rh ? `${rw} / ${rh}` : '';
        dom.classList.toggle('uploading', Boolean(a.uploading));
        handle.hidden = !(editor.isEditable && rw && !a.uploading);
      };
      render();

      // Dragging the corner handle sets the width; the scale is stored when it is let go.
      let drag: { x: number; w: number; max: number } | null = null;
      handle.addEventListener('pointerdown', (e) => {
        if (!editor.isEditable) return;
        e.preventDefault();
        e.stopPropagation();
        handle.setPointerCapture(e.pointerId);
        drag = { x: e.clientX, w: frame.getBoundingClientRect().width, max: dom.getBoundingClientRect().width };
        dom.classList.add('resizing');
      });
      handle.addEventListener('pointermove', (e) => {
        if (!drag) return;
        const w = Math.min(drag.max, Math.max(MIN_WIDTH, drag.w + e.clientX - drag.x));
        frame.style.width = `${Math.round(w)}px`;
      });
      const finish = () => {
        if (!drag) return;
        drag = null;
        dom.classList.remove('resizing');
        const rw = num(cur.attrs.rw);
        const pos = getPos();
        if (!rw || typeof pos !== 'number') return render();
        const w = frame.getBoundingClientRect().width;
        const scale = Math.min(10, Math.max(0.01, Math.round((w / rw) * 100) / 100));
        if (scale === cur.attrs.scale) return render();
        editor.view.dispatch(editor.state.tr.setNodeMarkup(pos, undefined, { ...cur.attrs, scale }));
      };
      handle.addEventListener('pointerup', finish);
      handle.addEventListener('pointercancel', finish);

      return {
        dom,
        update(n) {
          if (n.type !== cur.type) return false;
          cur = n;
          if (!drag) render();
          return true;
        },
        stopEvent: (e) => e.target === handle,
        ignoreMutation: () => true,
      };
    };
  },
});

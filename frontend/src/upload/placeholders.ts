// Images being uploaded sit in the document as placeholders (a blob address and an
// upload id). What is saved never holds one: a finished upload is written with its
// stored attributes, an unfinished or failed one is left out.
import type { PmNode } from '../model/codec';
import type { UploadedImage } from './image';

/** Upload id -> its result (null: it failed). */
export type UploadResults = ReadonlyMap<string, UploadedImage | null>;

/** The attributes a finished placeholder takes (its blob address goes). */
export function settledAttrs(attrs: Record<string, unknown>, done: UploadedImage): Record<string, unknown> {
  return { ...attrs, uploading: null, src: null, ...done };
}

export function settleUploads(nodes: readonly PmNode[], done: UploadResults): PmNode[] {
  const out: PmNode[] = [];
  for (const n of nodes) {
    const id = n.type === 'kivoraImage' ? n.attrs?.uploading : undefined;
    if (typeof id === 'string' && id) {
      const result = done.get(id);
      if (result) out.push({ ...n, attrs: settledAttrs(n.attrs ?? {}, result) });
      continue;
    }
    out.push(n.content ? { ...n, content: settleUploads(n.content, done) } : n);
  }
  return out;
}

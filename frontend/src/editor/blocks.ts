// Where a new block goes: in place of the empty paragraph the cursor is in, else after
// the top-level block that holds the position.
import type { Node as PmNode } from '@tiptap/pm/model';

export function blockRange(doc: PmNode, pos: number): { from: number; to: number } {
  const $p = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  if ($p.depth === 0) return { from: $p.pos, to: $p.pos };
  const block = $p.node(1);
  if (block.type.name === 'paragraph' && block.content.size === 0) return { from: $p.before(1), to: $p.after(1) };
  return { from: $p.after(1), to: $p.after(1) };
}

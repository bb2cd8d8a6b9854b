// Loading a note: its body names block versions ("<id>@<create_at>"); the blocks come
// from block/fetch in chunks, and each becomes editor nodes plus the "saved" record the
// save planner compares against.
import type { BlockRef, Doc, Json, StoredBlock } from '../api/types';
import { canon } from './canon';
import { fromStored, type PmNode } from './codec';
import { newId } from './ids';

export interface SavedBlock {
  createAt: number;
  canon: string;
}

export interface LoadedNote {
  nodes: PmNode[];
  saved: Map<string, SavedBlock>;
  /** Body entries whose block was not returned. */
  missing: number;
  /** `collapse` values as loaded, written back unchanged. */
  collapse: Map<string, Json>;
}

export const FETCH_CHUNK = 500;

export function splitKey(key: string): { id: string; createAt: number } {
  const at = key.lastIndexOf('@');
  if (at < 0) return { id: key, createAt: 0 };
  return { id: key.slice(0, at), createAt: Number(key.slice(at + 1)) || 0 };
}

export function uniqueKeys(body: readonly BlockRef[]): string[] {
  return [...new Set(body.map((b) => b.bid))];
}

export async function fetchAll(
  keys: string[],
  fetchChunk: (keys: string[]) => Promise<StoredBlock[]>,
): Promise<Map<string, StoredBlock>> {
  const byKey = new Map<string, StoredBlock>();
  for (let i = 0; i < keys.length; i += FETCH_CHUNK) {
    for (const b of await fetchChunk(keys.slice(i, i + FETCH_CHUNK))) {
      byKey.set(`${b.id}@${b.create_at}`, b);
    }
  }
  return byKey;
}

export function buildNote(doc: Doc, blocks: Map<string, StoredBlock>): LoadedNote {
  const out: LoadedNote = { nodes: [], saved: new Map(), missing: 0, collapse: new Map() };
  for (const ref of doc.data?.body ?? []) {
    const b = blocks.get(ref.bid);
    if (!b) {
      out.missing++;
      continue;
    }
    const nodes = fromStored(b.data, b.id, { indent: ref.indent, newId });
    out.nodes.push(...nodes);
    out.saved.set(b.id, { createAt: b.create_at, canon: canon(b.data) });
    if (ref.collapse !== undefined) out.collapse.set(b.id, ref.collapse as Json);
  }
  return out;
}

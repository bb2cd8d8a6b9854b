// The save planner: which blocks to post and the body of the new document version.
//
// The server never compares block data: new data under an existing key (id@create_at)
// is dropped. So a changed block gets a new create_at and an unchanged one keeps its key
// and is not posted. A document version is the latest only when its create_at is
// strictly above the stored latest's, hence the version clock.
import type { BlockPostItem, DocPostItem } from '../api/routes';
import type { BlockRef, Json } from '../api/types';
import { canon } from './canon';
import type { VersionClock } from './clock';
import { plainText, toStored, type PmNode } from './codec';
import type { SavedBlock } from './load';

export interface NoteMeta {
  id: string;
  title: string;
  pathId: string;
}

export interface SaveState {
  docCreateAt: number;
  saved: Map<string, SavedBlock>;
  collapse: Map<string, Json>;
  /** The body, title and folder of the last stored version (canon of the body). */
  lastBody: string;
  lastTitle: string;
  lastPathId: string;
}

export interface SavePlan {
  items: BlockPostItem[];
  body: BlockRef[];
  /** The stored forms of the posted blocks, to record once the save succeeded. */
  savedAfter: Map<string, SavedBlock>;
}

export const SUMMARY_LENGTH = 120;
export const POST_CHUNK_ITEMS = 500;
export const POST_CHUNK_BYTES = 1_500_000;

/** Plans a save of `nodes` (top-level editor nodes, every one with a unique bid). */
export function planSave(
  nodes: readonly PmNode[],
  meta: NoteMeta,
  state: SaveState,
  clock: VersionClock,
  force = false,
): SavePlan | null {
  const items: BlockPostItem[] = [];
  const body: BlockRef[] = [];
  const savedAfter = new Map<string, SavedBlock>();
  const seen = new Set<string>();
  for (const node of nodes) {
    const bid = String(node.attrs?.bid ?? '');
    if (!bid || seen.has(bid)) throw new Error(`block id missing or repeated: "${bid}"`);
    seen.add(bid);
    const data = toStored(node, bid);
    const c = canon(data);
    const prev = state.saved.get(bid);
    let createAt: number;
    if (prev && prev.canon === c) {
      createAt = prev.createAt;
    } else {
      createAt = clock.next();
      const category = typeof (data as { type?: unknown })?.type === 'string'
        ? ((data as { type: string }).type)
        : 'unknown';
      items.push({ id: bid, create_at: createAt, category, data });
    }
    savedAfter.set(bid, { createAt, canon: c });
    const ref: BlockRef = { bid: `${bid}@${createAt}` };
    if (node.type === 'listItemFlat') ref.indent = Number(node.attrs?.indent ?? 0);
    if (state.collapse.has(bid)) ref.collapse = state.collapse.get(bid);
    body.push(ref);
  }
  const unchanged =
    items.length === 0 &&
    canon(body as unknown as Json) === state.lastBody &&
    meta.title === state.lastTitle &&
    meta.pathId === state.lastPathId;
  if (unchanged && !force) return null;
  return { items, body, savedAfter };
}

/** The document form of a planned save, at a version strictly above the stored one. */
export function docForm(
  nodes: readonly PmNode[],
  meta: NoteMeta,
  plan: SavePlan,
  state: SaveState,
  clock: VersionClock,
): DocPostItem {
  return {
    id: meta.id,
    create_at: clock.above(state.docCreateAt),
    title: meta.title,
    category: 'kivx',
    path_id: meta.pathId,
    summary: summary(nodes),
    source: 'original',
    data: { ver: 1, body: plan.body as unknown as Json },
  };
}

/** The first characters of the note's text (the title is not repeated in it). */
export function summary(nodes: readonly PmNode[]): string {
  const text = nodes
    .map(plainText)
    .map((s) => s.trim())
    .filter(Boolean)
    .join(' ');
  return [...text].slice(0, SUMMARY_LENGTH).join('');
}

/** Splits block items into requests of at most POST_CHUNK_ITEMS items and about POST_CHUNK_BYTES. */
export function chunkItems(items: readonly BlockPostItem[]): BlockPostItem[][] {
  const out: BlockPostItem[][] = [];
  let cur: BlockPostItem[] = [];
  let bytes = 0;
  for (const it of items) {
    const size = JSON.stringify(it).length;
    if (cur.length && (cur.length >= POST_CHUNK_ITEMS || bytes + size > POST_CHUNK_BYTES)) {
      out.push(cur);
      cur = [];
      bytes = 0;
    }
    cur.push(it);
    bytes += size;
  }
  if (cur.length) out.push(cur);
  return out;
}

/** A save that was sent and not yet answered "ok": re-sent unchanged until it is. */
export interface PendingSave {
  zone: string;
  items: BlockPostItem[];
  form: DocPostItem;
}

const pendingKey = (zone: string, id: string) => `kiv.pending.${zone}.${id}`;

export function storePending(p: PendingSave): void {
  try {
    localStorage.setItem(pendingKey(p.zone, p.form.id), JSON.stringify(p));
  } catch {
    // A full storage keeps the retry in memory only.
  }
}
export function loadPending(zone: string, id: string): PendingSave | null {
  const s = localStorage.getItem(pendingKey(zone, id));
  if (!s) return null;
  try {
    const p = JSON.parse(s) as PendingSave;
    return p && p.form && Array.isArray(p.items) ? p : null;
  } catch {
    return null;
  }
}
export function clearPending(zone: string, id: string): void {
  localStorage.removeItem(pendingKey(zone, id));
}

// Flat lists: a run of consecutive list items, each with an indent. The server regroups
// a run into nested lists for HTML, and an item deeper than one level below its
// predecessor has no list to go into there; so every run starts at 0 and goes at most
// one level deeper per item, and the editor shows what the reader will show.
import { MAX_INDENT } from './codec';

/** The normalised indents of one run. */
export function normalizeRun(indents: readonly number[]): number[] {
  const out: number[] = [];
  let prev = -1;
  for (const raw of indents) {
    const want = Math.max(0, Math.min(MAX_INDENT, Math.trunc(Number.isFinite(raw) ? raw : 0)));
    const v = Math.min(want, prev + 1);
    out.push(v);
    prev = v;
  }
  return out;
}

/**
 * Normalised indents of a whole document's top-level nodes: null for nodes that are no
 * list items (they end a run).
 */
export function normalizeDoc(indents: readonly (number | null)[]): (number | null)[] {
  const out: (number | null)[] = [];
  let run: number[] = [];
  const flush = () => {
    out.push(...normalizeRun(run));
    run = [];
  };
  for (const v of indents) {
    if (v === null) {
      flush();
      out.push(null);
    } else {
      run.push(v);
    }
  }
  flush();
  return out;
}

/**
 * The numbers of ordered items in a run (null for bullet items): counted per level,
 * restarted below a shallower item and after a bullet at the same level.
 */
export function numberRun(items: readonly { indent: number; ordered: boolean }[]): (number | null)[] {
  const counters: number[] = [];
  return items.map(({ indent, ordered }) => {
    counters.length = indent + 1;
    for (let i = 0; i <= indent; i++) counters[i] ??= 0;
    if (!ordered) {
      counters[indent] = 0;
      return null;
    }
    counters[indent] += 1;
    return counters[indent];
  });
}

// A book's navigation tree: entries {id,title,children?} addressed by their index path
// (top-level index, then the index in each children list). Every edit returns a new
// tree and the path the moved entry ends up at; an edit that cannot apply (the first
// entry up, a top-level entry out) returns the tree unchanged.
import type { Json, TocNode } from '../api/types';

export type TocPath = readonly number[];
export interface TocEdit {
  tree: TocNode[];
  path: TocPath;
}

/** The most entries and the deepest nesting a loaded tree keeps (a tree is user input). */
export const MAX_ENTRIES = 2000;
export const MAX_DEPTH = 16;

/**
 * A stored `toc` value as this client edits it: entries whose id and title are strings,
 * nothing else of theirs kept (the server sets the links itself). Anything that is not
 * such a list reads as the empty tree.
 */
export function readToc(value: Json | undefined): TocNode[] {
  let count = 0;
  const walk = (list: Json | undefined, depth: number): TocNode[] => {
    if (!Array.isArray(list) || depth > MAX_DEPTH) return [];
    const out: TocNode[] = [];
    for (const v of list) {
      if (count >= MAX_ENTRIES) break;
      if (!v || typeof v !== 'object' || Array.isArray(v)) continue;
      if (typeof v.id !== 'string' || typeof v.title !== 'string') continue;
      count++;
      const node: TocNode = { id: v.id, title: v.title };
      if (Array.isArray(v.children)) node.children = walk(v.children, depth + 1);
      out.push(node);
    }
    return out;
  };
  return walk(value, 0);
}

/** The tree as it is sent: empty children lists left out, so that equal trees compare equal. */
export function writeToc(tree: TocNode[]): TocNode[] {
  return tree.map((n) => {
    const kids = n.children?.length ? writeToc(n.children) : undefined;
    return kids ? { id: n.id, title: n.title, children: kids } : { id: n.id, title: n.title };
  });
}

export interface TocRow {
  node: TocNode;
  path: number[];
  depth: number;
  /** How many entries its list holds (itself included). */
  siblings: number;
}

/** Every entry with its path and depth, in reading (pre-)order. */
export function flatten(tree: TocNode[]): TocRow[] {
  const out: TocRow[] = [];
  const walk = (list: TocNode[], prefix: number[]) =>
    list.forEach((node, i) => {
      const path = [...prefix, i];
      out.push({ node, path, depth: prefix.length, siblings: list.length });
      if (node.children) walk(node.children, path);
    });
  walk(tree, []);
  return out;
}

/** Whether the tree already holds note `id` somewhere. */
export function contains(tree: TocNode[], id: string): boolean {
  return flatten(tree).some((e) => e.node.id === id);
}

function clone(tree: TocNode[]): TocNode[] {
  return tree.map((n) => (n.children ? { ...n, children: clone(n.children) } : { ...n }));
}

/** The list that holds the entry at `path` (in `tree`, which is changed in place by callers). */
function siblingsOf(tree: TocNode[], path: TocPath): TocNode[] | null {
  let list = tree;
  for (const i of path.slice(0, -1)) {
    const n = list[i];
    if (!n?.children) return null;
    list = n.children;
  }
  return path.length && path[path.length - 1]! < list.length ? list : null;
}

const unchanged = (tree: TocNode[], path: TocPath): TocEdit => ({ tree, path });

/** Appends an entry at the top level. */
export function append(tree: TocNode[], node: TocNode): TocEdit {
  return { tree: [...clone(tree), { id: node.id, title: node.title }], path: [tree.length] };
}

/** Removes the entry at `path` with everything under it. */
export function remove(tree: TocNode[], path: TocPath): TocEdit {
  const next = clone(tree);
  const list = siblingsOf(next, path);
  if (!list) return unchanged(tree, path);
  list.splice(path[path.length - 1]!, 1);
  return { tree: next, path: path.slice(0, -1) };
}

/** Swaps the entry with its previous (-1) or next (+1) sibling. */
export function move(tree: TocNode[], path: TocPath, by: -1 | 1): TocEdit {
  const next = clone(tree);
  const list = siblingsOf(next, path);
  const i = path[path.length - 1]!;
  const j = i + by;
  if (!list || j < 0 || j >= list.length) return unchanged(tree, path);
  [list[i], list[j]] = [list[j]!, list[i]!];
  return { tree: next, path: [...path.slice(0, -1), j] };
}

/** Makes the entry the last child of its previous sibling. */
export function indent(tree: TocNode[], path: TocPath): TocEdit {
  const next = clone(tree);
  const list = siblingsOf(next, path);
  const i = path[path.length - 1]!;
  if (!list || i === 0 || path.length > MAX_DEPTH) return unchanged(tree, path);
  const [node] = list.splice(i, 1);
  const parent = list[i - 1]!;
  parent.children = [...(parent.children ?? []), node!];
  return { tree: next, path: [...path.slice(0, -1), i - 1, parent.children.length - 1] };
}

/**
 * Makes the entry the next sibling of its parent. The siblings after it stay where they
 * are (children of the old parent), so nothing else changes level.
 */
export function outdent(tree: TocNode[], path: TocPath): TocEdit {
  if (path.length < 2) return unchanged(tree, path);
  const next = clone(tree);
  const list = siblingsOf(next, path);
  const parentPath = path.slice(0, -1);
  const outer = siblingsOf(next, parentPath);
  if (!list || !outer) return unchanged(tree, path);
  const [node] = list.splice(path[path.length - 1]!, 1);
  const p = parentPath[parentPath.length - 1]!;
  if (!list.length) delete outer[p]!.children;
  outer.splice(p + 1, 0, node!);
  return { tree: next, path: [...parentPath.slice(0, -1), p + 1] };
}

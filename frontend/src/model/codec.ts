// The editor's document <-> the stored block JSON. Stored names are the server's
// (snake_case and the product's own types); editor names are camelCase. Every stored
// type the editor knows round-trips unchanged; anything it does not know (or a known
// type carrying attributes it does not know) becomes a rawBlock that is written back
// verbatim, so no client loses what another one wrote.
import type { Json, JsonObject } from '../api/types';

export interface PmMark {
  type: string;
  attrs?: Record<string, unknown>;
}
export interface PmNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: PmNode[];
  marks?: PmMark[];
  text?: string;
}

interface Spec {
  editor: string;
  attrs: readonly string[];
  /** Attributes that are numbers on the wire. */
  numbers?: readonly string[];
  /** Attributes that are texts on the wire. */
  strings?: readonly string[];
}

const NODES: Record<string, Spec> = {
  paragraph: { editor: 'paragraph', attrs: [] },
  heading: { editor: 'heading', attrs: ['level'], numbers: ['level'] },
  blockquote: { editor: 'blockquote', attrs: [] },
  code_block: { editor: 'codeBlock', attrs: ['language'], strings: ['language'] },
  hard_break: { editor: 'hardBreak', attrs: [] },
  horizontal_rule: { editor: 'horizontalRule', attrs: [] },
  text: { editor: 'text', attrs: [] },
  list_item_flat: {
    editor: 'listItemFlat',
    attrs: ['bid', 'indent', 'type'],
    numbers: ['indent'],
    strings: ['bid', 'type'],
  },
  'kivora-image': {
    editor: 'kivoraImage',
    attrs: ['storekey', 'src', 'rw', 'rh', 'scale', 'title'],
    numbers: ['rw', 'rh', 'scale'],
    strings: ['storekey', 'src', 'title'],
  },
  'kivora-katex': { editor: 'kivoraKatex', attrs: ['expr'], strings: ['expr'] },
  kivora_item: { editor: 'kivoraItem', attrs: ['itemid', 'title'], strings: ['itemid', 'title'] },
};

const MARKS: Record<string, Spec> = {
  bold: { editor: 'bold', attrs: [] },
  italic: { editor: 'italic', attrs: [] },
  strike: { editor: 'strike', attrs: [] },
  code: { editor: 'code', attrs: [] },
  underline: { editor: 'underline', attrs: [] },
  link: { editor: 'link', attrs: ['href'], strings: ['href'] },
  subscript: { editor: 'subscript', attrs: [] },
  supscript: { editor: 'superscript', attrs: [] },
  css: { editor: 'css', attrs: ['name'], strings: ['name'] },
};

const invert = (m: Record<string, Spec>) =>
  Object.fromEntries(Object.entries(m).map(([stored, s]) => [s.editor, { ...s, stored }]));
const NODES_BY_EDITOR: Record<string, Spec & { stored: string }> = invert(NODES);
const MARKS_BY_EDITOR: Record<string, Spec & { stored: string }> = invert(MARKS);

/** Top-level editor types that stand for one stored block each. */
export const BLOCK_TYPES = new Set([
  'paragraph',
  'heading',
  'blockquote',
  'codeBlock',
  'horizontalRule',
  'listItemFlat',
  'kivoraImage',
  'kivoraKatex',
  'rawBlock',
]);

class Unknown extends Error {}

const isObject = (v: unknown): v is JsonObject =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function convertAttrs(
  attrs: unknown,
  spec: Spec,
  dropBid: boolean,
  strict: boolean,
): Record<string, Json> | undefined {
  if (attrs === undefined || attrs === null) return undefined;
  if (!isObject(attrs)) throw new Unknown();
  const out: Record<string, Json> = {};
  for (const [k, raw] of Object.entries(attrs)) {
    if (k === 'bid' && dropBid) continue;
    if (!spec.attrs.includes(k)) {
      if (strict) throw new Unknown();
      continue;
    }
    const v = raw as Json;
    if (v === null || v === undefined) continue;
    if (spec.numbers?.includes(k)) {
      const n = typeof v === 'number' ? v : Number(v);
      if (!Number.isFinite(n)) throw new Unknown();
      out[k] = n;
    } else if (spec.strings?.includes(k)) {
      if (typeof v === 'object') throw new Unknown();
      out[k] = String(v);
    } else {
      out[k] = v;
    }
  }
  return Object.keys(out).length ? out : undefined;
}

// ---- stored -> editor --------------------------------------------------------------

function markFromStored(m: Json): PmMark {
  if (!isObject(m) || typeof m.type !== 'string') throw new Unknown();
  const spec = MARKS[m.type];
  if (!spec) throw new Unknown();
  const attrs = convertAttrs(m.attrs, spec, true, true);
  return attrs ? { type: spec.editor, attrs } : { type: spec.editor };
}

function nodeFromStored(n: Json): PmNode {
  if (!isObject(n) || typeof n.type !== 'string') throw new Unknown();
  const spec = NODES[n.type];
  if (!spec) throw new Unknown();
  for (const k of Object.keys(n)) {
    if (!['type', 'attrs', 'content', 'marks', 'text'].includes(k)) throw new Unknown();
  }
  const out: PmNode = { type: spec.editor };
  const attrs = convertAttrs(n.attrs, spec, n.type !== 'list_item_flat', true);
  if (attrs) out.attrs = attrs;
  if (n.type === 'text') {
    if (typeof n.text !== 'string' || n.content !== undefined) throw new Unknown();
    out.text = n.text;
  } else if (n.text !== undefined) {
    throw new Unknown();
  }
  if (n.marks !== undefined) {
    if (!Array.isArray(n.marks)) throw new Unknown();
    if (n.marks.length) out.marks = n.marks.map(markFromStored);
  }
  if (n.content !== undefined) {
    if (!Array.isArray(n.content)) throw new Unknown();
    if (n.content.length) out.content = n.content.map(nodeFromStored);
  }
  return out;
}

export interface FromStoredOptions {
  /** The body entry's indent, which list items take over their own. */
  indent?: number;
  /** Ids for the extra list items that a stored ul/ol turns into (one block each). */
  newId?: () => string;
}

/**
 * The editor nodes of one stored block (with block id `bid`). One node, except for a
 * read-only ul/ol, which becomes a run of flat list items.
 */
export function fromStored(data: Json, bid: string, o: FromStoredOptions = {}): PmNode[] {
  if (isObject(data) && (data.type === 'ul' || data.type === 'ol')) {
    try {
      const items = flattenList(data, 0);
      return items.map((it, i) => ({
        ...it,
        attrs: { ...it.attrs, bid: i === 0 ? bid : (o.newId?.() ?? null) },
      }));
    } catch (e) {
      if (!(e instanceof Unknown)) throw e;
      return [raw(data, bid)];
    }
  }
  if (isObject(data) && data.type === 'img') {
    const a = isObject(data.attrs) ? data.attrs : {};
    const attrs: Record<string, unknown> = { bid };
    if (typeof a.src === 'string') attrs.src = a.src;
    if (a.title !== undefined && a.title !== null) attrs.title = String(a.title);
    else if (typeof a.alt === 'string') attrs.title = a.alt;
    return [{ type: 'kivoraImage', attrs }];
  }
  try {
    const node = nodeFromStored(data);
    if (!BLOCK_TYPES.has(node.type)) throw new Unknown();
    node.attrs = { ...node.attrs, bid };
    if (node.type === 'listItemFlat') {
      node.attrs.bid = bid;
      if (o.indent !== undefined) node.attrs.indent = o.indent;
      if (node.attrs.indent === undefined) node.attrs.indent = 0;
    }
    return [node];
  } catch (e) {
    if (!(e instanceof Unknown)) throw e;
    return [raw(data, bid)];
  }
}

function raw(data: Json, bid: string): PmNode {
  return { type: 'rawBlock', attrs: { bid, json: data } };
}

// A read-only nested list: every li becomes a flat item at its depth; the paragraphs of
// one li are joined by hard breaks; nested lists inside it follow at depth + 1.
function flattenList(list: JsonObject, depth: number): PmNode[] {
  const ordered = list.type === 'ol';
  const out: PmNode[] = [];
  const lis = Array.isArray(list.content) ? list.content : [];
  for (const li of lis) {
    if (!isObject(li) || li.type !== 'li') throw new Unknown();
    const inline: PmNode[] = [];
    const nested: PmNode[] = [];
    for (const child of Array.isArray(li.content) ? li.content : []) {
      if (isObject(child) && (child.type === 'ul' || child.type === 'ol')) {
        nested.push(...flattenList(child, depth + 1));
        continue;
      }
      const node = nodeFromStored(child);
      if (node.type === 'paragraph') {
        if (inline.length) inline.push({ type: 'hardBreak' });
        inline.push(...(node.content ?? []));
      } else if (node.type === 'text' || node.type === 'hardBreak' || node.type === 'kivoraItem') {
        inline.push(node);
      } else {
        throw new Unknown();
      }
    }
    const item: PmNode = {
      type: 'listItemFlat',
      attrs: { indent: Math.min(depth, MAX_INDENT), type: ordered ? '1' : null },
    };
    if (inline.length) item.content = inline;
    out.push(item, ...nested);
  }
  return out;
}

export const MAX_INDENT = 8;

// ---- editor -> stored --------------------------------------------------------------

function markToStored(m: PmMark): JsonObject {
  const spec = MARKS_BY_EDITOR[m.type];
  if (!spec) throw new Error(`no stored form for mark ${m.type}`);
  const attrs = convertAttrs(m.attrs, spec, true, false);
  return attrs ? { type: spec.stored, attrs } : { type: spec.stored };
}

function nodeToStored(n: PmNode, bid: string | null): JsonObject {
  const spec = NODES_BY_EDITOR[n.type];
  if (!spec) throw new Error(`no stored form for node ${n.type}`);
  const out: JsonObject = { type: spec.stored };
  let attrs = convertAttrs(n.attrs, spec, spec.stored !== 'list_item_flat', false);
  if (spec.stored === 'list_item_flat') {
    // The server renders a note only when every flat item's bid is its block id.
    attrs = { ...attrs, bid: bid ?? '', indent: attrs?.indent ?? 0 };
  }
  if (attrs) out.attrs = attrs;
  if (n.type === 'text') out.text = n.text ?? '';
  if (n.marks?.length) out.marks = n.marks.map(markToStored);
  if (n.content?.length) out.content = n.content.map((c) => nodeToStored(c, null));
  return out;
}

/** The stored data of one top-level editor node whose block id is `bid`. */
export function toStored(node: PmNode, bid: string): Json {
  if (node.type === 'rawBlock') return (node.attrs?.json ?? null) as Json;
  return nodeToStored(node, bid);
}

/** Plain text of a node, for summaries. */
export function plainText(node: PmNode): string {
  if (node.type === 'text') return node.text ?? '';
  if (node.type === 'hardBreak') return ' ';
  if (node.type === 'kivoraItem') return String(node.attrs?.title ?? '');
  return (node.content ?? []).map(plainText).join('');
}

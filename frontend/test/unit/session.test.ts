// The save protocol against an in-memory server that keeps the server's version rules:
// a block key (id@create_at) stored once, new data under it dropped; a document version
// latest only when its create_at is above the latest's.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { PmNode } from '../../src/model/codec';

interface Fake {
  blocks: Map<string, { id: string; create_at: number; category: string; data: unknown }>;
  docs: Map<string, { create_at: number; [k: string]: unknown }>;
  calls: { route: string; body: unknown }[];
  fail: Record<string, number>;
}

vi.mock('../../src/api/routes', async () => {
  const { ApiError } = await import('../../src/api/client');
  const fake: Fake = { blocks: new Map(), docs: new Map(), calls: [], fail: {} };
  (globalThis as { __fake?: Fake }).__fake = fake;
  const step = (route: string, body: unknown) => {
    fake.calls.push({ route, body: structuredClone(body) });
    if (fake.fail[route]) {
      fake.fail[route]--;
      throw new ApiError('OFFLINE', 'network down');
    }
  };
  return {
    notes: {
      async get(_zone: string, id: string) {
        step('get', { id });
        const doc = fake.docs.get(id);
        if (!doc) throw new ApiError('E500', 'not found');
        return { doc: structuredClone(doc) };
      },
      async fetchBlocks(_zone: string, keys: string[]) {
        step('fetch', { keys });
        return { items: keys.flatMap((k) => (fake.blocks.has(k) ? [structuredClone(fake.blocks.get(k)!)] : [])) };
      },
      async postBlocks(_zone: string, items: { id: string; create_at: number; category: string; data: unknown }[]) {
        step('block/post', { items });
        for (const it of items) {
          const key = `${it.id}@${it.create_at}`;
          if (!fake.blocks.has(key)) fake.blocks.set(key, structuredClone(it));
        }
      },
      async post(_zone: string, items: { id: string; create_at: number }[]) {
        step('post', { items });
        for (const it of items) {
          const latest = fake.docs.get(it.id);
          if (!latest || it.create_at > latest.create_at) fake.docs.set(it.id, structuredClone(it));
        }
      },
    },
  };
});

const { NoteSession } = await import('../../src/model/session');
const fake = (globalThis as unknown as { __fake: Fake }).__fake;

const store = new Map<string, string>();
(globalThis as { localStorage?: unknown }).localStorage = {
  getItem: (k: string) => store.get(k) ?? null,
  setItem: (k: string, v: string) => void store.set(k, v),
  removeItem: (k: string) => void store.delete(k),
};

const NOTE = 'N4f8Rz2kWq7YbL0d';
const para = (bid: string, text: string): PmNode => ({
  type: 'paragraph',
  attrs: { bid },
  content: text ? [{ type: 'text', text }] : undefined,
});
const A = 'AAAAAAAAAAAAAAAA';
const B = 'BBBBBBBBBBBBBBBB';

/** A session over a document the test holds. */
function open(nodes: PmNode[]) {
  const doc = { nodes };
  const s = new NoteSession('Zq3xT8pLw2NcV5hB', NOTE, '', () => doc.nodes);
  return { s, doc };
}
const routes = () => fake.calls.map((c) => c.route);

beforeEach(() => {
  fake.blocks.clear();
  fake.docs.clear();
  fake.calls.length = 0;
  fake.fail = {};
  store.clear();
});

describe('the save protocol', () => {
  test('nothing is saved before the note loaded (an empty document would replace it)', async () => {
    const { s } = open([]);
    await s.save();
    expect(routes()).toEqual([]);
  });

  test('a new note is posted only once it has content, and loads back the same', async () => {
    const { s, doc } = open([para(A, '')]);
    expect((await s.load(true)).isNew).toBe(true);
    await s.save();
    expect(routes()).toEqual(['get']);

    doc.nodes = [para(A, 'hello'), para(B, 'world')];
    s.meta.title = 'Trip';
    await s.save();
    expect(routes()).toEqual(['get', 'block/post', 'post', 'get']);
    expect(fake.docs.get(NOTE)).toMatchObject({ title: 'Trip', category: 'kivx', summary: 'hello world' });

    const again = open([]);
    const loaded = await again.s.load(false);
    expect(loaded.nodes).toEqual([para(A, 'hello'), para(B, 'world')]);
    // Nothing changed: nothing is sent.
    again.doc.nodes = loaded.nodes;
    fake.calls.length = 0;
    await again.s.save();
    expect(routes()).toEqual([]);
  });

  test('a failed save is re-sent unchanged until it is stored, then forgotten', async () => {
    const { s, doc } = open([]);
    await s.load(true);
    doc.nodes = [para(A, 'one')];
    fake.fail.post = 2;
    await expect(s.save()).rejects.toThrow();
    await expect(s.save()).rejects.toThrow();
    expect(store.size).toBe(1);
    await s.save();
    const posts = fake.calls.filter((c) => c.route === 'post').map((c) => JSON.stringify(c.body));
    expect(posts).toHaveLength(3);
    expect(new Set(posts).size).toBe(1); // the same form each time
    const blockPosts = fake.calls.filter((c) => c.route === 'block/post').map((c) => JSON.stringify(c.body));
    expect(new Set(blockPosts).size).toBe(1);
    expect(store.size).toBe(0);
    expect(fake.docs.get(NOTE)).toBeDefined();
  });

  test('a failed save left in storage is sent first when the note is opened again', async () => {
    const first = open([]);
    await first.s.load(true);
    first.doc.nodes = [para(A, 'kept')];
    first.s.meta.title = 'Kept';
    fake.fail['block/post'] = 1;
    await expect(first.s.save()).rejects.toThrow();
    expect(fake.docs.size).toBe(0);

    // A reload: a new session of the same note.
    const second = open([]);
    const loaded = await second.s.load(false);
    expect(loaded.title).toBe('Kept');
    expect(loaded.nodes).toEqual([para(A, 'kept')]);
    expect(store.size).toBe(0);
  });

  test('one edit after a load posts one block and a document version above the last', async () => {
    const first = open([]);
    await first.s.load(true);
    first.doc.nodes = [para(A, 'a'), para(B, 'b')];
    await first.s.save();
    const before = fake.docs.get(NOTE)!.create_at;

    const { s, doc } = open([]);
    doc.nodes = (await s.load(false)).nodes;
    doc.nodes = [doc.nodes[0], para(B, 'b2')];
    fake.calls.length = 0;
    await s.save();
    const items = (fake.calls.find((c) => c.route === 'block/post')!.body as { items: { id: string }[] }).items;
    expect(items.map((i) => i.id)).toEqual([B]);
    expect(fake.docs.get(NOTE)!.create_at).toBeGreaterThan(before);
  });

  test('a later save from elsewhere is noticed after ours; keeping ours saves above it', async () => {
    const mine = open([]);
    await mine.s.load(true);
    mine.doc.nodes = [para(A, 'mine')];
    await mine.s.save();

    const conflict = vi.fn();
    mine.s.onConflict = conflict;
    // Another editor saves with a clock far ahead.
    const latest = fake.docs.get(NOTE)!;
    fake.docs.set(NOTE, { ...latest, create_at: latest.create_at + 1_000_000, title: 'theirs' });

    mine.doc.nodes = [para(A, 'mine, edited')];
    await mine.s.save();
    expect(conflict).toHaveBeenCalledTimes(1);
    expect(fake.docs.get(NOTE)!.title).toBe('theirs');

    await mine.s.keepMine();
    expect(fake.docs.get(NOTE)!.title).not.toBe('theirs');
  });

  test('saves of one note never overlap: a second waits for the first', async () => {
    const { s, doc } = open([]);
    await s.load(true);
    doc.nodes = [para(A, 'x')];
    const one = s.save();
    doc.nodes = [para(A, 'xy')];
    const two = s.save();
    await Promise.all([one, two]);
    await new Promise((r) => setTimeout(r, 0));
    await s.save();
    // block/post, post, get of the first save come before the second's.
    const seq = routes().slice(1);
    expect(seq.slice(0, 3)).toEqual(['block/post', 'post', 'get']);
    expect(seq.slice(3, 6)).toEqual(['block/post', 'post', 'get']);
    const last = fake.docs.get(NOTE)!;
    const body = (last.data as { body: { bid: string }[] }).body;
    expect(fake.blocks.get(body[0].bid)?.data).toEqual({ type: 'paragraph', content: [{ type: 'text', text: 'xy' }] });
  });
});

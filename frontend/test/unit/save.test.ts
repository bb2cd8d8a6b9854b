import { describe, expect, test } from 'vitest';
import type { Json } from '../../src/api/types';
import { canon } from '../../src/model/canon';
import { VersionClock } from '../../src/model/clock';
import { fromStored, type PmNode } from '../../src/model/codec';
import { buildNote } from '../../src/model/load';
import { chunkItems, docForm, planSave, summary, type SaveState } from '../../src/model/save';

const A = 'AAAAAAAAAAAAAAAA';
const B = 'BBBBBBBBBBBBBBBB';
const C = 'CCCCCCCCCCCCCCCC';
const para = (bid: string, t: string): PmNode => ({ type: 'paragraph', attrs: { bid }, content: [{ type: 'text', text: t }] });
const stored = (t: string): Json => ({ type: 'paragraph', content: [{ type: 'text', text: t }] });

// A note as loaded: A "one" @100, B "two" @200, document version 300.
function loaded(): { nodes: PmNode[]; state: SaveState } {
  const doc = {
    category: 'kivx',
    create_at: 300,
    id: 'N4f8Rz2kWq7YbL0d',
    path_id: '',
    source: 'original',
    summary: '',
    title: 'T',
    data: { ver: 1, body: [{ bid: `${A}@100` }, { bid: `${B}@200` }] },
  };
  const blocks = new Map([
    [`${A}@100`, { category: 'paragraph', create_at: 100, data: stored('one'), id: A }],
    [`${B}@200`, { category: 'paragraph', create_at: 200, data: stored('two'), id: B }],
  ]);
  const note = buildNote(doc, blocks);
  return {
    nodes: note.nodes,
    state: {
      docCreateAt: 300,
      saved: note.saved,
      collapse: note.collapse,
      lastBody: canon(doc.data.body as unknown as Json),
      lastTitle: 'T',
      lastPathId: '',
    },
  };
}
const meta = { id: 'N4f8Rz2kWq7YbL0d', title: 'T', pathId: '' };
const fixedClock = (t: number) => new VersionClock(() => t);

describe('the save planner', () => {
  test('an unchanged note sends nothing', () => {
    const { nodes, state } = loaded();
    expect(planSave(nodes, meta, state, fixedClock(1000))).toBeNull();
  });

  test('one edited block is one item under a new version; the others keep their keys', () => {
    const { nodes, state } = loaded();
    const plan = planSave([nodes[0], para(B, 'two!')], meta, state, fixedClock(1000))!;
    expect(plan.items).toEqual([{ id: B, create_at: 1000, category: 'paragraph', data: stored('two!') }]);
    expect(plan.body).toEqual([{ bid: `${A}@100` }, { bid: `${B}@1000` }]);
  });

  test('a split keeps the first id and posts the new block', () => {
    const { nodes, state } = loaded();
    const plan = planSave([para(A, 'o'), para(C, 'ne'), nodes[1]], meta, state, fixedClock(1000))!;
    expect(plan.items.map((i) => i.id)).toEqual([A, C]);
    expect(plan.body.map((b) => b.bid)).toEqual([`${A}@1000`, `${C}@1001`, `${B}@200`]);
  });

  test('a reorder posts no block, only a new body', () => {
    const { nodes, state } = loaded();
    const plan = planSave([nodes[1], nodes[0]], meta, state, fixedClock(1000))!;
    expect(plan.items).toEqual([]);
    expect(plan.body).toEqual([{ bid: `${B}@200` }, { bid: `${A}@100` }]);
  });

  test('a new title or folder alone is a new version without items', () => {
    const { nodes, state } = loaded();
    expect(planSave(nodes, { ...meta, title: 'T2' }, state, fixedClock(1000))?.items).toEqual([]);
    expect(planSave(nodes, { ...meta, pathId: 'F9aKd02LmPq7XzRt' }, state, fixedClock(1000))?.items).toEqual([]);
  });

  test('a forced save (keep mine) is planned although nothing changed', () => {
    const { nodes, state } = loaded();
    expect(planSave(nodes, meta, state, fixedClock(1000), true)?.items).toEqual([]);
  });

  test('list items carry their indent in the body entry', () => {
    const { state } = loaded();
    const items = [
      ...fromStored({ type: 'list_item_flat', attrs: { bid: A, indent: 0 } }, A),
      ...fromStored({ type: 'list_item_flat', attrs: { bid: C, indent: 1, type: '1' } }, C),
    ];
    const plan = planSave(items, meta, state, fixedClock(1000))!;
    expect(plan.body).toEqual([
      { bid: `${A}@1000`, indent: 0 },
      { bid: `${C}@1001`, indent: 1 },
    ]);
  });

  test('a missing or repeated block id is refused, never sent', () => {
    const { state } = loaded();
    expect(() => planSave([para(A, 'x'), para(A, 'y')], meta, state, fixedClock(1))).toThrow(/repeated/);
    expect(() => planSave([{ type: 'paragraph' }], meta, state, fixedClock(1))).toThrow(/missing/);
  });

  test('the summary is the first 120 characters of the text', () => {
    expect(summary([para(A, 'Trip'), para(C, ''), para(B, 'passport')])).toBe('Trip passport');
    expect([...summary([para(A, '字'.repeat(200))])]).toHaveLength(120);
  });

  test('block items are split into requests of at most 500', () => {
    const items = Array.from({ length: 1201 }, (_, i) => ({ id: A, create_at: i, category: 'paragraph', data: stored('x') }));
    expect(chunkItems(items).map((c) => c.length)).toEqual([500, 500, 201]);
    const big = Array.from({ length: 3 }, (_, i) => ({ id: A, create_at: i, category: 'p', data: 'x'.repeat(600_000) }));
    expect(chunkItems(big).map((c) => c.length)).toEqual([2, 1]);
  });
});

describe('the document version time', () => {
  test('is above every block of the save and above the stored version', () => {
    const { nodes, state } = loaded();
    const clock = fixedClock(1000);
    const plan = planSave([para(A, 'edit'), nodes[1]], meta, state, clock)!;
    const form = docForm(nodes, meta, plan, state, clock);
    expect(form.create_at).toBe(1001);
    expect(form).toMatchObject({ category: 'kivx', source: 'original', data: { ver: 1, body: plan.body } });
  });

  test('is above a stored version from the future (another clock ahead of ours)', () => {
    const { nodes, state } = loaded();
    const clock = fixedClock(1000);
    const ahead = { ...state, docCreateAt: 5000 };
    const plan = planSave([para(A, 'edit'), nodes[1]], meta, ahead, clock)!;
    expect(docForm(nodes, meta, plan, ahead, clock).create_at).toBe(5001);
  });

  const clockCases: [string, number[], number[]][] = [
    ['a steady clock', [10, 20, 30], [10, 20, 30]],
    ['one millisecond', [10, 10, 10], [10, 11, 12]],
    ['a clock stepping back', [10, 5, 11], [10, 11, 12]],
  ];
  test.each(clockCases)('versions rise strictly with %s', (_n, readings, want) => {
    const r = [...readings];
    const clock = new VersionClock(() => r.shift()!);
    expect(readings.map(() => clock.next())).toEqual(want);
  });
});

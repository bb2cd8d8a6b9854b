import { describe, expect, test } from 'vitest';
import { normalizeDoc, normalizeRun, numberRun } from '../../src/model/lists';
import { checkName, checkPath } from '../../src/model/dirs';
import { isId, newId } from '../../src/model/ids';

describe('list normalisation', () => {
  const runs: [number[], number[]][] = [
    [[1, 0], [0, 0]],
    [[0, 2, 1], [0, 1, 1]],
    [[0, 1, 2, 3], [0, 1, 2, 3]],
    [[3, 3, 3], [0, 1, 2]],
    [[0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9], [0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8]],
    [[-1, 0.5, NaN], [0, 0, 0]],
    [[], []],
  ];
  test.each(runs)('%j -> %j', (input, want) => {
    expect(normalizeRun(input)).toEqual(want);
  });

  test('every run of a document starts over at 0', () => {
    expect(normalizeDoc([2, null, 1, 3, null, null, 0])).toEqual([0, null, 0, 1, null, null, 0]);
  });

  test('ordered numbers count per level and restart', () => {
    const o = (indent: number) => ({ indent, ordered: true });
    const b = (indent: number) => ({ indent, ordered: false });
    expect(numberRun([o(0), o(0), o(1), o(1), o(0), b(0), o(0)])).toEqual([1, 2, 1, 2, 3, null, 1]);
  });
});

describe('folder names', () => {
  const names: [string, string | null][] = [
    ['Plans', 'Plans'],
    ['  Ideas ', 'Ideas'],
    ['', null],
    ['   ', null],
    ['a'.repeat(32), 'a'.repeat(32)],
    ['a'.repeat(33), null],
    ['字'.repeat(32), '字'.repeat(32)],
    ['a/b', null],
  ];
  test.each(names)('name %j', (raw, want) => {
    const c = checkName(raw);
    expect('name' in c ? c.name : null).toBe(want);
  });

  const paths: [string, string | null][] = [
    ['Work/Plans', 'Work/Plans'],
    [' Work / Plans ', 'Work/Plans'],
    ['a//b', null],
    ['/a', null],
    ['a/', null],
    ['', null],
    [Array(5).fill('a'.repeat(30)).join('/'), null],
  ];
  test.each(paths)('path %j', (raw, want) => {
    const c = checkPath(raw);
    expect('path' in c ? c.path : null).toBe(want);
  });
});

test('ids are 16 letters and digits', () => {
  const ids = Array.from({ length: 200 }, newId);
  expect(ids.every(isId)).toBe(true);
  expect(new Set(ids).size).toBe(200);
});

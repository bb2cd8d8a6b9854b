// The editor in a real browser: flat lists by keyboard (start, split, Tab/Shift-Tab,
// leaving a list), their numbering and normalisation, and unique block ids after
// splits. Runs on a new note, so it needs no note store.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileSetup } from './harness.mjs';

const ctx = fileSetup();

async function openNewNote() {
  const page = await ctx.env.page();
  await page.goto('/');
  await page.getByRole('button', { name: '新建笔记' }).click();
  await page.locator('.ProseMirror').click();
  return page;
}

// The editor's document as ProseMirror holds it (the view keeps it on its element).
const doc = (page) => page.evaluate(() => document.querySelector('.ProseMirror').pmViewDesc.node.toJSON());
// The blocks as shown; the empty paragraph the editor keeps at the end is left out.
const items = async (page) => {
  const all = await page.locator('.ProseMirror > *').evaluateAll((els) =>
    els.map((e) => (e.classList.contains('flat-li') ? [e.textContent, Number(e.dataset.indent), e.dataset.number ?? '•'] : [e.tagName, e.textContent])),
  );
  const last = all.at(-1);
  return last && last[0] === 'P' && last[1] === '' ? all.slice(0, -1) : all;
};

test('flat lists by keyboard: start, split, indent, outdent, leave; numbers per level', async () => {
  const page = await openNewNote();
  const k = page.keyboard;
  await k.type('- a');
  await k.press('Enter');
  await k.type('b');
  await k.press('Tab');
  await k.press('Enter'); // splits at the same indent
  await k.type('c');
  await k.press('Enter');
  await k.press('Enter'); // an empty item goes one level up
  await k.type('d');
  await k.press('Enter');
  await k.press('Enter'); // an empty item at 0 becomes a paragraph
  await k.type('p');
  await k.press('Enter');
  await k.type('1. one');
  await k.press('Enter');
  await k.type('two');
  await k.press('Tab');
  await k.press('Enter');
  await k.type('three');
  await k.press('Shift+Tab');
  assert.deepEqual(await items(page), [
    ['a', 0, '•'],
    ['b', 1, '•'],
    ['c', 1, '•'],
    ['d', 0, '•'],
    ['P', 'p'],
    ['one', 0, '1.'],
    ['two', 1, '1.'],
    ['three', 0, '2.'],
  ]);
  await page.context().close();
});

test('indents stay within one level below the item before, and a run starts at 0', async () => {
  const page = await openNewNote();
  const k = page.keyboard;
  await k.type('- a');
  for (let i = 0; i < 3; i++) await k.press('Tab'); // the first item of a run stays at 0
  await k.press('Enter');
  await k.type('b');
  for (let i = 0; i < 5; i++) await k.press('Tab'); // at most one below "a"
  await k.press('Enter');
  await k.type('c');
  await k.press('Tab');
  // Outdenting the middle item pulls the one below it up with it.
  await page.locator('.flat-li').filter({ hasText: 'b' }).click();
  await k.press('Shift+Tab');
  assert.deepEqual((await items(page)).map((x) => x[1]), [0, 0, 1]);
  await page.context().close();
});

test('every top-level block has its own 16-character id, also after splits and a paste', async () => {
  const page = await openNewNote();
  const k = page.keyboard;
  await k.type('first');
  await k.press('Enter');
  await k.type('- item');
  await k.press('Enter');
  await k.type('second item');
  await k.press('Home');
  await k.press('Enter'); // a split before the text
  await k.press('Control+a');
  await k.press('Control+c');
  await k.press('End');
  await k.press('Control+v'); // the blocks again, with the ids they had
  const blocks = (await doc(page)).content;
  const ids = blocks.map((b) => b.attrs.bid);
  assert.ok(blocks.length >= 6, JSON.stringify(blocks));
  assert.ok(ids.every((id) => /^[0-9A-Za-z]{16}$/.test(id)), ids.join(' '));
  assert.equal(new Set(ids).size, ids.length);
  await page.context().close();
});

// Notes: a rich note survives a reload and reads as nested lists; an edit of one block
// posts one block; list filters; tags. Needs the server's note store: against a server
// without it (its note routes answer the application page) the tests are skipped.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { editorOf, fileSetup, newNote, notePosts } from './harness.mjs';

const ctx = fileSetup(['/note/list']);

const editor = editorOf;
const saved = (page) => page.locator('[data-status="saved"]').waitFor({ timeout: 15_000 });
const posts = notePosts;

const flatItems = (page) =>
  page.locator('.ProseMirror .flat-li').evaluateAll((els) =>
    els.map((e) => [e.textContent, Number(e.dataset.indent), e.dataset.list]),
  );

describe('notes', () => {
  test('a rich note is the same after a reload, and the reader nests its lists', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    await page.goto('/');
    await newNote(page, 'Trip');
    await page.getByRole('button', { name: '标题2' }).click();
    await page.keyboard.type('Plan');
    await page.keyboard.press('Enter');
    await page.keyboard.type('- passport');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('visa copy');
    await page.keyboard.press('Enter');
    // An empty item at indent 1 goes back to 0, then leaves the list.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.keyboard.type('1. hotel');
    const want = [
      ['passport', 0, 'bullet'],
      ['visa copy', 1, 'bullet'],
      ['hotel', 0, 'ordered'],
    ];
    assert.deepEqual(await flatItems(page), want);
    await saved(page);

    await page.reload();
    await editor(page).getByText('hotel').waitFor();
    assert.equal(await page.getByLabel('标题', { exact: true }).inputValue(), 'Trip');
    assert.equal(await editor(page).locator('h2').textContent(), 'Plan');
    assert.deepEqual(await flatItems(page), want);

    await page.getByRole('link', { name: '阅读' }).first().click();
    await page.locator('.reader .kivora-content ul li ul li').filter({ hasText: 'visa copy' }).waitFor();
    await page.locator('.reader .kivora-content ol li').filter({ hasText: 'hotel' }).waitFor();
    await page.context().close();
  });

  test('editing one paragraph posts one block and a later version; the list filters', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    await page.goto('/');
    await newNote(page, 'Budget');
    await page.keyboard.type('first');
    await page.keyboard.press('Enter');
    await page.keyboard.type('second');
    await saved(page);
    const firstDoc = posts(page, 'post').at(-1).items[0];

    await editor(page).getByText('second').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' edited');
    await page.locator('[data-status="saving"], [data-status="saved"]').first().waitFor();
    await page.waitForFunction(() => document.querySelector('[data-status]')?.dataset.status === 'saved');
    const blockPosts = posts(page, 'block/post');
    assert.equal(blockPosts.at(-1).items.length, 1);
    assert.deepEqual(blockPosts.at(-1).items[0].data.content, [{ type: 'text', text: 'second edited' }]);
    const secondDoc = posts(page, 'post').at(-1).items[0];
    assert.ok(secondDoc.create_at > firstDoc.create_at);

    await page.reload();
    await editor(page).getByText('second edited').waitFor();
    const titles = () => page.locator('.note-items .title').allTextContents();
    await page.waitForFunction(() => document.querySelectorAll('.note-items li').length > 0);
    assert.equal((await titles())[0], 'Budget');

    for (const [keyword, want] of [['Budget', ['Budget']], ['zzz', []]]) {
      await page.getByRole('searchbox').fill(keyword);
      await page.getByRole('searchbox').press('Enter');
      await page.waitForFunction((n) => document.querySelectorAll('.note-items li').length === n, want.length);
      assert.deepEqual(await titles(), want);
    }
    await page.getByRole('searchbox').fill('');
    await page.getByRole('searchbox').press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.note-items li').length >= 1);
    await page.context().close();
  });

  test('tags: each shown once, one removal drops it, a reload keeps the rest', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    await page.goto('/');
    await newNote(page, 'Tagged');
    await page.keyboard.type('text');
    await saved(page);
    const input = page.getByLabel('添加标签');
    for (const tag of ['alpha', 'beta', 'alpha']) {
      await input.fill(tag);
      await input.press('Enter');
    }
    await page.locator('.tag').filter({ hasText: 'beta' }).waitFor();
    assert.deepEqual(await page.locator('.tag').evaluateAll((e) => e.map((x) => x.firstChild.textContent)), ['alpha', 'beta']);
    await page.getByRole('button', { name: '删除标签 alpha' }).click();
    await page.locator('.tag').filter({ hasText: 'alpha' }).waitFor({ state: 'detached' });
    await page.reload();
    await page.locator('.tag').filter({ hasText: 'beta' }).waitFor();
    assert.equal(await page.locator('.tag').count(), 1);
    await page.context().close();
  });
});

// The folder tree: create a path, rename, move to the top; names the client refuses
// are never sent; a name clash is shown.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileSetup } from './harness.mjs';

const ctx = fileSetup(['/dir/list']);

const tree = (page) => page.getByRole('navigation', { name: '目录' });
const topNames = (page) => tree(page).locator(':scope > ul.tree > li > .node .name').allTextContents();
const dirCalls = (page, what) => page.apiCalls.filter((c) => c.path.endsWith(`/dir/${what}`)).length;

test('create, rename and move folders; the tree after a reload shows the result', async (t) => {
  if (!ctx.has['/dir/list']) return t.skip('the server has no folder routes');
  const page = await ctx.env.page();
  await page.goto('/');
  await page.getByText('还没有目录').waitFor();

  await page.getByRole('button', { name: '新建目录' }).click();
  await page.getByLabel('新建目录').fill('Work/Plans');
  await page.getByRole('button', { name: '创建' }).click();
  await tree(page).getByRole('link', { name: 'Work' }).waitFor();
  assert.deepEqual(await topNames(page), ['Work']);

  await tree(page).getByRole('treeitem', { name: /Work/ }).getByRole('button', { name: '展开' }).click();
  await tree(page).getByRole('link', { name: 'Plans' }).click();
  await page.getByRole('button', { name: '重命名' }).click();
  await page.getByLabel('重命名').fill(' Ideas ');
  await page.getByRole('button', { name: '保存' }).click();
  await tree(page).getByRole('link', { name: 'Ideas' }).waitFor();

  await tree(page).getByRole('link', { name: 'Ideas' }).click();
  await page.getByRole('button', { name: '移动', exact: true }).click();
  await page.getByLabel('移动到').selectOption({ label: '顶层' });
  await page.locator('.folder-form').getByRole('button', { name: '移动' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.folders > ul.tree > li').length === 2);

  await page.reload();
  await tree(page).getByRole('link', { name: 'Ideas' }).waitFor();
  assert.deepEqual(await topNames(page), ['Ideas', 'Work']);
  await page.context().close();
});

test('names the client refuses are not sent, and a clash is shown', async (t) => {
  if (!ctx.has['/dir/list']) return t.skip('the server has no folder routes');
  const page = await ctx.env.page();
  await page.goto('/');
  await tree(page).getByRole('link', { name: 'Work' }).waitFor();
  await page.getByRole('button', { name: '新建目录' }).click();
  const refused = [
    ['', '目录名称不能为空'],
    ['a//b', '目录名称不能为空'],
    ['   ', '目录名称不能为空'],
    ['x'.repeat(33), '目录名称最多32个字符'],
  ];
  for (const [name, message] of refused) {
    await page.getByLabel('新建目录').fill(name);
    await page.getByRole('button', { name: '创建' }).click();
    await page.locator('.folder-form').getByRole('alert').filter({ hasText: message }).waitFor();
  }
  assert.equal(dirCalls(page, 'create'), 0);

  // The server refuses a second "Work" at the top.
  await page.getByLabel('新建目录').fill('Work');
  await page.getByRole('button', { name: '创建' }).click();
  await page.locator('.folder-form').getByRole('alert').filter({ hasText: '目录已存在' }).waitFor();
  assert.equal(dirCalls(page, 'create'), 1);
  await page.getByRole('button', { name: '取消' }).click();

  // Renaming to the same name and moving onto itself are caught here.
  await tree(page).getByRole('link', { name: 'Work' }).click();
  await page.getByRole('button', { name: '重命名' }).click();
  await page.getByRole('button', { name: '保存' }).click();
  await page.locator('.folder-form').getByRole('alert').filter({ hasText: '目录已存在' }).waitFor();
  assert.equal(dirCalls(page, 'rename'), 0);
  await page.getByRole('button', { name: '取消' }).click();

  // Ideas moves into Work; Work's own sub-folders are not offered as its destination.
  await tree(page).getByRole('link', { name: 'Ideas' }).click();
  await page.getByRole('button', { name: '移动', exact: true }).click();
  await page.getByLabel('移动到').selectOption({ label: 'Work' });
  await page.locator('.folder-form').getByRole('button', { name: '移动' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.folders > ul.tree > li').length === 1);
  assert.equal(dirCalls(page, 'move'), 1);
  await tree(page).getByRole('link', { name: 'Work' }).click();
  await page.getByRole('button', { name: '移动', exact: true }).click();
  assert.deepEqual(await page.getByLabel('移动到').locator('option').allTextContents(), ['顶层']);
  await page.getByRole('button', { name: '取消' }).click();

  // Dragging a folder onto its own sub-folder is refused here (the server would take it
  // and cut the subtree off); onto "all notes" it moves to the top.
  const link = (name) => tree(page).getByRole('link', { name, exact: true });
  await link('Work').dragTo(link('Ideas'));
  await page.locator('.folder-form').getByRole('alert').filter({ hasText: '不能移动到自身或其子目录下' }).waitFor();
  assert.equal(dirCalls(page, 'move'), 1);
  await link('Ideas').dragTo(page.getByRole('link', { name: '全部笔记' }));
  await page.waitForFunction(() => document.querySelectorAll('.folders > ul.tree > li').length === 2);
  assert.equal(dirCalls(page, 'move'), 2);
  await page.context().close();
});

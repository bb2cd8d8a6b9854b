// Errors as users expect them: an offline banner while the server is away; after a
// restart (sessions gone) the local mode signs in again by itself and repeats the call,
// the account mode shows the form.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LOCAL_PASSWORD, apiToken, fileSetup } from './harness.mjs';

const ctx = fileSetup(['/dir/list']);

const search = async (page, text) => {
  await page.getByRole('searchbox', { name: '按标题搜索' }).fill(text);
  await page.getByRole('searchbox', { name: '按标题搜索' }).press('Enter');
};

const createFolder = async (page, name) => {
  await page.getByRole('button', { name: '新建目录' }).click();
  await page.getByLabel('新建目录').fill(name);
  await page.getByRole('button', { name: '创建' }).click();
};

test('an offline banner shows while the server is down and goes when it is back', async () => {
  const page = await ctx.env.page();
  await page.goto('/');
  await page.getByText('全部笔记').waitFor();
  await ctx.env.server.pause();
  await search(page, 'x');
  await page.getByRole('status').filter({ hasText: '无法连接服务器' }).waitFor();

  await ctx.env.server.restart();
  await page.getByRole('status').filter({ hasText: '无法连接服务器' }).waitFor({ state: 'detached', timeout: 15_000 });
  await page.context().close();
});

test('after a restart the local mode signs in again and repeats the refused call', async (t) => {
  if (!ctx.has['/dir/list']) return t.skip('the server has no folder routes');
  const page = await ctx.env.page();
  await page.goto('/');
  await page.getByText('全部笔记').waitFor();
  const before = await page.evaluate(() => localStorage.getItem('kiv.token'));
  await ctx.env.server.restart();
  // The restarted server knows no session: the next call is refused once, then the
  // page signs in again and repeats it.
  const calls = page.apiCalls.length;
  await createFolder(page, 'AfterRestart');
  await page.getByRole('navigation', { name: '目录' }).getByRole('link', { name: 'AfterRestart' }).waitFor();
  assert.notEqual(await page.evaluate(() => localStorage.getItem('kiv.token')), before);
  const later = page.apiCalls.slice(calls).map((c) => c.path.replace(/^\/api\/[^/]+\/dir/, 'Z/dir'));
  assert.deepEqual(later.filter((p) => p !== 'Z/dir/list'), ['Z/dir/create', '/api/user/client/anonymous', 'Z/dir/create']);
  assert.equal(await page.getByRole('button', { name: '登录', exact: true }).count(), 0);
  await page.context().close();
});

test('in account mode a refused session brings the form back', async (t) => {
  if (!ctx.has['/dir/list']) return t.skip('the server has no folder routes');
  await apiToken(ctx.env.server.base); // the local account exists
  const page = await ctx.env.page();
  await page.goto('/#/signin');
  await page.getByLabel('用户名').fill('kivora');
  await page.getByLabel('密码').fill(LOCAL_PASSWORD);
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByText('全部笔记').waitFor();

  await ctx.env.server.restart();
  await createFolder(page, 'Refused');
  await page.getByRole('button', { name: '登录', exact: true }).waitFor({ timeout: 15_000 });
  assert.equal(await page.evaluate(() => localStorage.getItem('kiv.token')), null);
  await page.context().close();
});

// Signing in: whatever token the browser holds, it ends signed in on the default zone;
// an account and password sign in through the form, a wrong password is shown.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LOCAL_PASSWORD, apiToken, fileSetup } from './harness.mjs';

const ctx = fileSetup();

const storedTokens = {
  'no token': null,
  'bogus token': 'x'.repeat(32),
  'valid token': 'valid',
};

for (const [name, token] of Object.entries(storedTokens)) {
  test(`with ${name} the page ends on the default zone`, async () => {
    const page = await ctx.env.page();
    const value = token === 'valid' ? await apiToken(ctx.env.server.base) : token;
    if (value) {
      await page.addInitScript((t) => {
        if (!sessionStorage.getItem('seeded')) {
          localStorage.setItem('kiv.token', t);
          sessionStorage.setItem('seeded', '1');
        }
      }, value);
    }
    await page.goto('/');
    await page.getByRole('combobox', { name: '空间' }).waitFor();
    assert.equal(await page.getByRole('combobox', { name: '空间' }).locator('option:checked').textContent(), '我的空间');
    await page.getByText('全部笔记').waitFor();
    assert.match(page.url(), /#\/z\/[0-9A-Za-z_]+\/notes/);
    const stored = await page.evaluate(() => localStorage.getItem('kiv.token'));
    assert.ok(stored && stored.length === 32, 'a token is kept');
    if (name === 'valid token') assert.equal(stored, value, 'a valid token is kept as it is');
    await page.context().close();
  });
}

test('the account form signs in, and a wrong password is shown', async () => {
  const page = await ctx.env.page();
  await page.goto('/#/signin');
  // Too short: the form says so and sends nothing.
  await page.getByLabel('用户名').fill('abc');
  await page.getByLabel('密码').fill('pw');
  const before = page.apiCalls.length;
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByText('用户名为4到64个字符').waitFor();
  await page.getByText('密码为3到64个字符').waitFor();
  assert.equal(page.apiCalls.filter((c) => c.path === '/api/user/login').length, 0);
  assert.ok(page.apiCalls.length >= before);

  await page.getByLabel('用户名').fill('kivora');
  await page.getByLabel('密码').fill('wrong-password');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  // The local account exists once the server made it; before that the name is unknown.
  await page.getByRole('alert').filter({ hasText: /用户不存在|用户名或者密码错误/ }).waitFor();

  await apiToken(ctx.env.server.base); // creates the local account "kivora"
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: '用户名或者密码错误' }).waitFor();

  await page.getByLabel('密码').fill(LOCAL_PASSWORD);
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByText('全部笔记').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('kiv.mode')), 'account');

  // Signing out forgets the token and shows the form, not a silent local sign-in.
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('button', { name: '登录', exact: true }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('kiv.token')), null);
  await page.reload();
  await page.getByRole('button', { name: '登录', exact: true }).waitFor();
  await page.context().close();
});

// Books against the real server: a book made and its tree edited on the book page,
// shared and read at its public link without signing in, private again; the HTML and
// Markdown exports on disk (formula pictures drawn in the browser), the template
// options after copying the defaults; the publishing settings with the key shown only
// as "set" and kept by a save that does not replace it.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { apiSession, fileSetup, paragraph } from './harness.mjs';
import { makePng, readPng } from './png.mjs';

const ctx = fileSetup(['/publish/list']);
const FORMULA = 'e^{i\\pi}+1=0';
const MASK = '[stored key]';

/** Two notes, Trip (text, a picture, a formula) and Budget, made through the API. */
async function tripAndBudget(api) {
  const image = await api.image('map.png', makePng(120, 80));
  const trip = await api.note('Trip', [paragraph('Passport and tickets'), image, { type: 'kivora-katex', attrs: { expr: FORMULA } }]);
  const budget = await api.note('Budget', [paragraph('Flights 300, hotel 200')]);
  return { trip, budget };
}

const saved = (page) => page.locator('[data-status=saved]').waitFor({ state: 'attached' });
const updates = (page) => page.apiCalls.filter((c) => c.path.endsWith('/publish/update')).map((c) => JSON.parse(c.body));
const tocRows = (page) => page.locator('.toc-row').evaluateAll((rows) => rows.map((r) => `${getComputedStyle(r).getPropertyValue('--depth').trim()}:${r.querySelector('.toc-title').textContent}`));
const row = (page, title) => page.locator('.toc-row', { has: page.locator('.toc-title', { hasText: new RegExp(`^${title}$`) }) });

/** A fresh page; exports run the whole server-side render, slow in a sanitizer build under load. */
async function newPage() {
  const page = await ctx.env.page();
  page.setDefaultTimeout(30_000);
  return page;
}

async function addNote(page, title) {
  await page.getByRole('button', { name: '添加笔记' }).click();
  await page.getByRole('searchbox', { name: '搜索要链接的笔记' }).fill(title);
  await page.getByRole('option', { name: title, exact: true }).first().click();
  await row(page, title).waitFor();
}

/** Opens a book made through the API (tree [Trip › Budget]) on its page. */
async function openBook(page, api, title, tree) {
  const { body } = await api.call('/publish/add', { title, summary: '', toc: tree, config_html: {} });
  await page.goto(`/#/z/${api.zone}/book/${body.id}`);
  await page.getByLabel('书名').first().waitFor();
  return body.id;
}

describe('books', () => {
  test('a book is made, its tree edited and saved, shared, read signed out, and private again', async (t) => {
    if (!ctx.has['/publish/list']) return t.skip('the server has no books');
    const api = await apiSession(ctx.env.server.base);
    const { trip, budget } = await tripAndBudget(api);
    await api.note('Packing', [paragraph('Socks')]);
    const page = await newPage();
    await page.goto('/');
    await page.getByRole('link', { name: '书籍' }).click();
    await page.getByText('还没有书籍').waitFor();
    await page.getByRole('button', { name: '新建书籍' }).click();
    // A title is required: nothing is sent without one.
    await page.getByRole('button', { name: '创建' }).click();
    await page.getByText('书名不能为空').waitFor();
    assert.equal(page.apiCalls.filter((c) => c.path.endsWith('/publish/add')).length, 0);
    await page.getByPlaceholder('书名').fill('Holiday');
    await page.getByPlaceholder('简介').fill('Where and how much');
    await page.getByRole('button', { name: '创建' }).click();
    await page.waitForURL(/#\/z\/\w+\/book\/\w{16}$/);
    const id = /book\/(\w{16})$/.exec(page.url())[1];
    const added = JSON.parse(page.apiCalls.find((c) => c.path.endsWith('/publish/add')).body);
    assert.deepEqual(added, { title: 'Holiday', summary: 'Where and how much', toc: [], config_html: {} });
    await page.locator('.note-items li.active', { hasText: 'Holiday' }).waitFor();

    // Add three notes; the same note twice is refused.
    await addNote(page, 'Trip');
    await addNote(page, 'Budget');
    await addNote(page, 'Packing');
    await addNote(page, 'Trip').catch(() => {});
    await page.getByText('Trip 已在目录中').waitFor();
    assert.deepEqual(await tocRows(page), ['0:Trip', '0:Budget', '0:Packing']);
    // Up, down, indent, outdent, remove.
    await row(page, 'Packing').getByRole('button', { name: '上移' }).click();
    assert.deepEqual(await tocRows(page), ['0:Trip', '0:Packing', '0:Budget']);
    await row(page, 'Packing').getByRole('button', { name: '增加缩进' }).click();
    await row(page, 'Budget').getByRole('button', { name: '增加缩进' }).click();
    assert.deepEqual(await tocRows(page), ['0:Trip', '1:Packing', '1:Budget']);
    await row(page, 'Budget').getByRole('button', { name: '上移' }).click();
    assert.deepEqual(await tocRows(page), ['0:Trip', '1:Budget', '1:Packing']);
    await row(page, 'Packing').getByRole('button', { name: '减少缩进' }).click();
    assert.deepEqual(await tocRows(page), ['0:Trip', '1:Budget', '0:Packing']);
    await row(page, 'Packing').getByRole('button', { name: '移出目录' }).click();
    assert.deepEqual(await tocRows(page), ['0:Trip', '1:Budget']);

    // The save sends the tree alone: nothing else changed.
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await saved(page);
    assert.deepEqual(updates(page), [{ toc: [{ id: trip, title: 'Trip', children: [{ id: budget, title: 'Budget' }] }] }]);
    await page.reload();
    await row(page, 'Budget').waitFor();
    assert.deepEqual(await tocRows(page), ['0:Trip', '1:Budget']);
    assert.equal(await page.getByRole('button', { name: '保存', exact: true }).isDisabled(), true);

    // Shared: the link is the view path; it opens in a new tab.
    await page.getByLabel('共享').click();
    const link = page.locator('a.view-link');
    await link.waitFor();
    assert.equal(await link.textContent(), `/view/${id}/`);
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.deepEqual(updates(page).at(-1), { state: 'read' });
    const [tab] = await Promise.all([page.context().waitForEvent('page'), link.click()]);
    await tab.locator('.kv-note-title').waitFor();
    assert.equal(await tab.locator('.kv-note-title').textContent(), 'Trip');
    await tab.close();

    // Readable without signing in, in a fresh context: Trip, Budget in its nav, next → Budget.
    const visitor = await ctx.env.page();
    const res = await visitor.goto(`/view/${id}/`);
    assert.equal(res.status(), 200);
    assert.equal(await visitor.evaluate(() => localStorage.length), 0);
    assert.equal(await visitor.locator('.kv-note-title').textContent(), 'Trip');
    const nav = await visitor.locator('.kv-tree').textContent();
    assert.match(nav, /Trip/);
    assert.match(nav, /Budget/);
    await visitor.locator('a.kv-pager-next').click();
    await visitor.waitForURL(new RegExp(`/view/${id}/${budget}\\.html$`));
    assert.equal(await visitor.locator('.kv-note-title').textContent(), 'Budget');
    assert.match(await visitor.locator('#kivora-content').textContent(), /Flights 300/);

    // Private again: the link goes, the view answers 404.
    await page.getByLabel('共享').click();
    await page.getByText('共享后，任何人都可以通过链接阅读这本书').waitFor();
    assert.deepEqual(updates(page).at(-1), { state: 'private' });
    assert.equal((await visitor.goto(`/view/${id}/`)).status(), 404);
    assert.equal((await visitor.goto(`/view/${id}/${budget}.html`)).status(), 404);
    await visitor.context().close();

    // Title and summary edits are saved as those members alone; the list shows the new title.
    await page.getByLabel('书名').first().fill('Holiday 2027');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await saved(page);
    assert.deepEqual(updates(page).at(-1), { title: 'Holiday 2027' });
    await page.locator('.note-items li.active', { hasText: 'Holiday 2027' }).waitFor();
    await page.context().close();
  });

  test('the book list pages by cursor', async (t) => {
    if (!ctx.has['/publish/list']) return t.skip('the server has no books');
    const api = await apiSession(ctx.env.server.base);
    const before = (await api.call('/publish/list')).body;
    let count = before.items.length;
    for (; count < 103; count++) await api.call('/publish/add', { title: `Book ${count}`, summary: '' });
    const page = await newPage();
    await page.goto(`/#/z/${api.zone}/books`);
    await page.locator('.note-items li').nth(99).waitFor();
    assert.equal(await page.locator('.note-items li').count(), 100);
    await page.getByRole('button', { name: '加载更多' }).click();
    await page.locator('.note-items li').nth(count - 1).waitFor();
    assert.equal(await page.locator('.note-items li').count(), count);
    assert.equal(await page.getByRole('button', { name: '加载更多' }).count(), 0);
    await page.context().close();
  });
});

describe('export', () => {
  test('HTML and Markdown exports write their files; formula pictures are drawn and uploaded', async (t) => {
    if (!ctx.has['/publish/list']) return t.skip('the server has no books');
    const api = await apiSession(ctx.env.server.base);
    const { trip, budget } = await tripAndBudget(api);
    const page = await newPage();
    await page.goto('/');
    await openBook(page, api, 'Trip', [{ id: trip, title: 'Trip', children: [{ id: budget, title: 'Budget' }] }]);

    await page.getByRole('button', { name: '导出HTML' }).click();
    const html = page.locator('.export-result[data-format=Html] .save-dir');
    await html.waitFor({ timeout: 30_000 });
    const htmlDir = await html.textContent();
    assert.ok(existsSync(join(htmlDir, 'index.html')), `${htmlDir}/index.html`);
    assert.ok(existsSync(join(htmlDir, `${budget}.html`)));
    const images = readdirSync(join(htmlDir, 'assets/img'));
    assert.ok(images.some((f) => /^[0-9a-fA-F]+\.png$/.test(f)), images.join());
    assert.match(readFileSync(join(htmlDir, 'index.html'), 'utf8'), /Passport and tickets/);
    assert.equal(await page.locator('.pushed').count(), 0);

    await page.getByRole('button', { name: '导出Markdown' }).click();
    const job = page.locator('.export-result[data-format=Markdown] .formula-jobs li');
    await page.waitForFunction(() => document.querySelector('.formula-jobs li')?.dataset.status === 'ok', null, { timeout: 30_000 });
    const mdDir = await page.locator('.export-result .save-dir').textContent();
    const md = readFileSync(join(mdDir, 'Trip.md'), 'utf8');
    const picture = /!\[\]\((assets\/formula\/[0-9A-F]{16}\.png)\)/.exec(md)?.[1];
    assert.ok(picture, md);
    assert.equal(await job.locator('code').textContent(), picture);
    const png = readPng(readFileSync(join(mdDir, picture)));
    // A formula drawn at twice the CSS size: wider than tall, with dark glyphs on white.
    assert.ok(png.width > png.height && png.height > 20, `${png.width}×${png.height}`);
    assert.ok(png.dark > 0.01 && png.dark < 0.5, `dark share ${png.dark}`);
    const upload = page.apiCalls.find((c) => c.path.endsWith('/publish/export/stuff/upload'));
    assert.ok(upload, 'the picture went to the export upload route');
    assert.ok(existsSync(join(mdDir, 'Budget.md')));
    await page.context().close();
  });

  test('a formula the browser cannot draw is reported, the others still uploaded', async (t) => {
    if (!ctx.has['/publish/list']) return t.skip('the server has no books');
    const api = await apiSession(ctx.env.server.base);
    const bad = await api.note('Broken', [
      { type: 'kivora-katex', attrs: { expr: '\\frac{1}{' } },
      { type: 'kivora-katex', attrs: { expr: 'a^2+b^2=c^2' } },
    ]);
    const page = await newPage();
    await page.goto('/');
    await openBook(page, api, 'Broken', [{ id: bad, title: 'Broken' }]);
    await page.getByRole('button', { name: '导出Markdown' }).click();
    await page.waitForFunction(() => {
      const s = [...document.querySelectorAll('.formula-jobs li')].map((li) => li.dataset.status);
      return s.length === 2 && !s.includes('pending');
    }, null, { timeout: 30_000 });
    assert.equal(await page.locator('.formula-jobs li.failed').count(), 1);
    assert.match(await page.locator('.formula-jobs li.failed').textContent(), /失败：.*ParseError|失败：.+/);
    assert.equal(await page.locator('.formula-jobs li.ok').count(), 1);
    await page.context().close();
  });

  test('template options gain kivora_custom after "copy default templates"; a second copy is refused', async (t) => {
    if (!ctx.has['/publish/list']) return t.skip('the server has no books');
    const api = await apiSession(ctx.env.server.base);
    const { trip } = await tripAndBudget(api);
    const page = await newPage();
    await page.goto('/');
    const listed = page.waitForResponse((r) => r.url().includes('/publish/templates/options'));
    await openBook(page, api, 'Templates', [{ id: trip, title: 'Trip' }]);
    await listed;
    const select = page.getByLabel('模板');
    const values = () => select.locator('option').evaluateAll((o) => o.map((x) => x.value));
    assert.deepEqual(await values(), ['kivora_default']);
    await page.getByRole('button', { name: '复制默认模板' }).click();
    await page.getByText('默认模板已复制到 kivora_custom').waitFor();
    await select.locator('option', { hasText: 'kivora_custom' }).waitFor({ state: 'attached' });
    assert.deepEqual(await values(), ['kivora_default', 'kivora_custom']);
    await page.getByRole('button', { name: '复制默认模板' }).click();
    await page.getByText('导出失败，默认模板已存在。').waitFor();

    // The copied set renders an export once chosen.
    await select.selectOption('kivora_custom');
    await page.getByRole('button', { name: '保存设置' }).click();
    await saved(page);
    assert.deepEqual(updates(page).at(-1).config_html.htmlTpl, [{ text: 'kivora_custom', value: 'kivora_custom' }]);
    await page.getByRole('button', { name: '导出HTML' }).click();
    const dir = await page.locator('.export-result .save-dir').textContent({ timeout: 30_000 });
    assert.ok(existsSync(join(dir, 'index.html')));
    await page.context().close();
  });
});

describe('publishing settings', () => {
  test('saved whole and reloaded; the key shows only as "set" and is kept by a save that does not replace it', async (t) => {
    if (!ctx.has['/publish/list']) return t.skip('the server has no books');
    const api = await apiSession(ctx.env.server.base);
    const { trip } = await tripAndBudget(api);
    const page = await newPage();
    await page.goto('/');
    const id = await openBook(page, api, 'Site', [{ id: trip, title: 'Trip' }]);
    const key = '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAAtest\n-----END OPENSSH PRIVATE KEY-----';
    await page.getByText('未设置').waitFor();

    // A sub-folder that leaves the repository is refused before anything is sent.
    await page.getByLabel('子目录').fill('../up');
    await page.getByText('子目录只能是相对路径').first().waitFor();
    await page.getByRole('button', { name: '保存设置' }).click();
    assert.equal(updates(page).length, 0);

    await page.getByLabel('导出HTML时推送到git仓库').check();
    await page.getByLabel('git仓库地址').fill('git@127.0.0.1:me/site.git');
    await page.getByLabel('子目录').fill('docs');
    await page.getByLabel('SSH私钥').fill(key);
    await page.getByRole('button', { name: '保存设置' }).click();
    await saved(page);
    assert.deepEqual(updates(page).at(-1), {
      config_html: {
        htmlTpl: [{ text: 'Kivora默认', value: 'kivora_default' }],
        pushGit: ['git'],
        gitRepos: 'git@127.0.0.1:me/site.git',
        reposSubDir: 'docs',
        gitKey: `${key}\n`,
      },
    });

    const secretFree = async () => {
      const text = await page.evaluate(() =>
        document.documentElement.outerHTML + [...document.querySelectorAll('input,textarea,select')].map((e) => e.value).join('\n'),
      );
      assert.ok(!text.includes('BEGIN OPENSSH') && !text.includes(MASK), 'neither the key nor the mask is in the page');
    };
    await page.reload();
    await page.getByText('已设置').waitFor();
    assert.equal(await page.getByLabel('导出HTML时推送到git仓库').isChecked(), true);
    assert.equal(await page.getByLabel('git仓库地址').inputValue(), 'git@127.0.0.1:me/site.git');
    assert.equal(await page.getByLabel('子目录').inputValue(), 'docs');
    assert.equal(await page.getByLabel('SSH私钥').inputValue(), '');
    await secretFree();

    // Another member changed: everything is sent again, the key as loaded (the mask).
    await page.getByLabel('子目录').fill('site/pages');
    await page.getByRole('button', { name: '保存设置' }).click();
    await saved(page);
    const sent = updates(page).at(-1);
    assert.deepEqual(Object.keys(sent), ['config_html']);
    assert.equal(sent.config_html.gitKey, MASK);
    assert.equal(sent.config_html.reposSubDir, 'site/pages');
    await page.getByText('已设置').waitFor();
    await secretFree();
    // The UI cannot show the stored key; the API shows that one is still held.
    const stored = (await api.call(`/publish/get?id=${id}`)).body.config_html;
    assert.equal(stored.gitKey, MASK);
    assert.equal(stored.reposSubDir, 'site/pages');

    // With git on, an export that cannot reach the repository shows the error, not "pushed".
    await page.getByRole('button', { name: '导出HTML' }).click();
    await page.locator('.book-section [role=alert]').waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.pushed').count(), 0);
    await page.context().close();
  });
});

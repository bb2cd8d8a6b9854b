// Screenshots of the main screens at 1280×800 and 420×900, against a fresh server:
//
//   NOTE_APP_BIN=build/debug/note-app/note-app node e2e/screenshots.mjs [<out dir>]
//
// The pictures go to <out dir> (default e2e/shots/, which git ignores).
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { apiSession, paragraph, setup } from './harness.mjs';
import { makePng } from './png.mjs';

const out = resolve(process.argv[2] ?? join(import.meta.dirname, 'shots'));
mkdirSync(out, { recursive: true });

const env = await setup();
try {
  // Some folders, notes and a shared book to show, made through the API.
  const api = await apiSession(env.server.base);
  const zone = api.zone;
  for (const p of ['工作/计划', '工作/会议记录', '读书笔记', 'Travel']) await api.call('/dir/create', { name_path: p });
  // A note to link to, and a book of two notes.
  const budget = await api.note('预算', [paragraph('机票、酒店')]);
  const route = await api.note('行程', [
    { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: '第一天' }] },
    paragraph('上午到达，下午去海边。'),
    await api.image('海边.png', makePng(480, 240)),
    { type: 'kivora-katex', attrs: { expr: '\\sum_{d=1}^{3} c_d = 500' } },
    paragraph('住宿见预算。'),
  ]);
  const book = (await api.call('/publish/add', {
    title: '海边三日游',
    summary: '路线、预算和清单',
    toc: [{ id: route, title: '行程', children: [{ id: budget, title: '预算' }] }],
    config_html: { htmlTpl: [{ text: 'Kivora默认', value: 'kivora_default' }], pushGit: ['git'], gitRepos: 'git@example.org:me/trip.git', reposSubDir: 'docs', gitKey: '-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END OPENSSH PRIVATE KEY-----\n' },
  })).body.id;
  await api.call(`/publish/update?id=${book}`, { state: 'read' });
  await api.call('/publish/add', { title: '读书笔记合集', summary: '', toc: [] });

  for (const [tag, viewport] of [['wide', { width: 1280, height: 800 }], ['narrow', { width: 420, height: 900 }]]) {
    const page = await env.page(viewport);
    await page.goto('/#/signin');
    await page.getByRole('button', { name: '登录', exact: true }).waitFor();
    await page.screenshot({ path: join(out, `signin-${tag}.png`) });

    await page.getByRole('button', { name: '使用本机账户' }).click();
    await page.getByText('全部笔记').waitFor();
    const work = page.getByRole('treeitem', { name: /工作/ });
    if (await work.count()) {
      await work.getByRole('button', { name: '展开' }).click();
      await page.getByRole('link', { name: '计划', exact: true }).click();
    }
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `notes-${tag}.png`) });

    await page.getByRole('button', { name: '新建笔记' }).click();
    await page.locator('.ProseMirror').waitFor();
    await page.getByLabel('标题', { exact: true }).fill('旅行计划');
    const ed = page.locator('.ProseMirror');
    await ed.click();
    await page.keyboard.type('出发前');
    await page.getByRole('button', { name: '标题2' }).click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('- 护照');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('签证复印件');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.type('机票');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('1. 订酒店');
    await page.keyboard.press('Enter');
    await page.keyboard.type('租车');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `editor-${tag}.png`) });

    // An image, a formula and a link to another note.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('路线图：');
    await page.locator('input[type=file]').setInputFiles({ name: '路线图.png', mimeType: 'image/png', buffer: makePng(640, 320) });
    await page.waitForFunction(() => {
      const img = document.querySelector('.ProseMirror .kv-image:not(.uploading) img');
      return img && img.complete && img.naturalWidth > 0;
    });
    await ed.locator('p').last().click();
    await page.keyboard.type('$$ ');
    await page.keyboard.type('e^{i\\pi}+1=0');
    await page.keyboard.press('Control+Enter');
    await ed.locator('.kv-katex-view .katex').waitFor();
    await ed.locator('p').last().click();
    await page.keyboard.type('预算见 [[');
    await page.locator('.note-picker [role=option]').first().waitFor();
    await page.keyboard.press('Enter');
    await ed.locator('.kv-chip').waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `editor-media-${tag}.png`), fullPage: true });
    // The formula being edited, with its preview.
    await ed.locator('.kv-katex-view').click();
    await page.getByLabel('公式（LaTeX）').fill('\\int_0^1 x^2\\,dx = \\frac{1}{3}');
    await ed.locator('.kv-katex-preview .katex').waitFor();
    await page.screenshot({ path: join(out, `formula-edit-${tag}.png`), fullPage: true });
    await page.keyboard.press('Escape');

    // The book editor (its tree, sharing, an export, the settings) and the shared page.
    await page.goto(`/#/z/${zone}/book/${book}`);
    await page.locator('.toc-row').nth(1).waitFor();
    await page.getByRole('button', { name: '导出Markdown' }).click();
    await page.waitForFunction(() => document.querySelector('.formula-jobs li')?.dataset.status === 'ok', null, { timeout: 30_000 });
    await page.screenshot({ path: join(out, `book-${tag}.png`), fullPage: true });
    await page.context().close();

    const visitor = await env.page(viewport);
    await visitor.goto(`/view/${book}/`);
    await visitor.locator('.kv-note-title').waitFor();
    await visitor.waitForFunction(() => document.querySelector('.katex') && document.fonts.status === 'loaded');
    await visitor.waitForTimeout(300);
    await visitor.screenshot({ path: join(out, `view-${tag}.png`), fullPage: true });
    await visitor.context().close();
  }
  console.log(`screenshots in ${out}`);
} finally {
  await env.close();
}

// Screenshots of the main screens at 1280×800 and 420×900, against a fresh server:
//
//   NOTE_APP_BIN=build/debug/note-app/note-app node e2e/screenshots.mjs [<out dir>]
//
// The pictures go to <out dir> (default e2e/shots/, which git ignores).
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { apiToken, setup } from './harness.mjs';
import { makePng } from './png.mjs';

const out = resolve(process.argv[2] ?? join(import.meta.dirname, 'shots'));
mkdirSync(out, { recursive: true });

const env = await setup();
try {
  // Some folders to show, made through the API when the server has it.
  const token = await apiToken(env.server.base);
  const api = async (path, body) => {
    const r = await fetch(`${env.server.base}/api${path}`, {
      method: body ? 'POST' : 'GET',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body ? JSON.stringify(body) : undefined,
    });
    return r.headers.get('content-type')?.startsWith('application/json') ? r.json() : null;
  };
  const zones = await api('/zone/list');
  const zone = zones.body.zones[0].id;
  for (const p of ['工作/计划', '工作/会议记录', '读书笔记', 'Travel']) await api(`/${zone}/dir/create`, { name_path: p });
  // A note to link to.
  const id16 = () => Array.from({ length: 16 }, () => 'abcdefghijkmnopqrstuvwxyzABCDEFGH23456789'[Math.floor(Math.random() * 41)]).join('');
  const [noteId, blockId, now] = [id16(), id16(), Date.now()];
  await api(`/${zone}/note/block/post`, {
    items: [{ id: blockId, create_at: now, category: 'paragraph', data: { type: 'paragraph', content: [{ type: 'text', text: '机票、酒店' }] } }],
  });
  await api(`/${zone}/note/post`, {
    items: [{ id: noteId, create_at: now + 1, title: '预算', category: 'kivx', path_id: '', summary: '机票、酒店', source: 'original',
      data: { ver: 1, body: [{ bid: `${blockId}@${now}` }] } }],
  });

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
      await page.getByRole('link', { name: '计划' }).click();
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
    await page.context().close();
  }
  console.log(`screenshots in ${out}`);
} finally {
  await env.close();
}

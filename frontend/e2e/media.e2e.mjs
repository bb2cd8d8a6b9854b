// Images, formulas and note links in the editor against the real server: an uploaded
// image is shown, served back byte for byte and shown again after a reload; a large one
// is scaled down before it is sent; a save waits for an upload in flight; a formula is
// typeset in the editor, after a reload and in the reader; "[[" links another note and
// the chip opens it. Saving needs the note store: without it the tests skip themselves.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { editorOf, fileSetup, newNote, notePosts } from './harness.mjs';
import { makePng } from './png.mjs';

const ctx = fileSetup(['/note/list']);
const MIB2 = 2 * 1024 * 1024;

const editor = editorOf;
const saved = (page) =>
  page.waitForFunction(() => document.querySelector('[data-status]')?.dataset.status === 'saved', null, { timeout: 20_000 });
const posts = notePosts;
const postedBlocks = (page, category) =>
  posts(page, 'block/post').flatMap((p) => p.items).filter((i) => i.category === category);
const route = (page) => /#\/z\/(\w+)\/note\/(\w+)/.exec(page.url());

const shownImage = (page) => editor(page).locator('.kv-image:not(.uploading) img');
const naturalWidth = (page) =>
  page.waitForFunction(() => {
    const img = document.querySelector('.ProseMirror .kv-image:not(.uploading) img');
    return img && img.complete && img.naturalWidth > 0 ? img.naturalWidth : 0;
  });

describe('images', () => {
  test('an uploaded image is shown, served back unchanged, resized, and shown after a reload', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    await page.goto('/');
    await newNote(page, 'Pictures');
    await page.keyboard.type('A map:');

    // An SVG is refused before anything is sent.
    await page.locator('input[type=file]').setInputFiles({
      name: 'x.svg',
      mimeType: 'image/svg+xml',
      buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>'),
    });
    await page.getByText('只能插入PNG、JPEG、GIF、BMP或WebP图片').waitFor();
    assert.equal(page.apiCalls.filter((c) => c.path.endsWith('/file/upload/token')).length, 0);

    const png = makePng(300, 200);
    const reply = page.waitForResponse((r) => r.url().includes('/storage/local/upload'));
    await page.locator('input[type=file]').setInputFiles({ name: 'map.png', mimeType: 'image/png', buffer: png });
    const put = await (await reply).json();
    assert.equal(put.code, 'ok');
    assert.equal(put.body.mime, 'image/png');
    assert.equal(await naturalWidth(page).then((h) => h.jsonValue()) > 0, true);

    const [, zone] = route(page);
    const src = await shownImage(page).getAttribute('src');
    assert.equal(src, `/api/${zone}/storage/local/file/${put.body.store_key}?thumbnail=p160`);
    const served = await fetch(`${ctx.env.server.base}/api/${zone}/storage/local/file/${put.body.store_key}`);
    assert.ok(Buffer.from(await served.arrayBuffer()).equals(png), 'the stored file is the uploaded one');

    await saved(page);
    const stored = postedBlocks(page, 'kivora-image').at(-1);
    assert.deepEqual(stored.data, {
      type: 'kivora-image',
      attrs: { storekey: put.body.store_key, rw: 300, rh: 200, title: 'map.png' },
    });

    // The corner handle sets the scale: dragged 150 px to the left, half the width.
    const frame = editor(page).locator('.kv-image-frame');
    await frame.hover();
    const box = await editor(page).locator('.kv-resize').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 75, box.y + box.height / 2, { steps: 4 });
    await page.mouse.move(box.x + box.width / 2 - 150, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('[data-status]')?.dataset.status !== 'saved');
    await saved(page);
    assert.equal(postedBlocks(page, 'kivora-image').at(-1).data.attrs.scale, 0.5);
    assert.equal(Math.round((await frame.boundingBox()).width), 150);

    await page.reload();
    await naturalWidth(page);
    assert.equal(Math.round((await editor(page).locator('.kv-image-frame').boundingBox()).width), 150);
    // The reader shows the server's rendering of it.
    await page.getByRole('link', { name: '阅读' }).first().click();
    await page.waitForFunction(() => {
      const img = document.querySelector('.reader .block-img img');
      return img && img.complete && img.naturalWidth > 0;
    });
    await page.context().close();
  });

  test('a pasted and a dropped picture are uploaded; a pasted SVG is refused', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    await page.goto('/');
    await newNote(page, 'Clipboard');
    await page.keyboard.type('text');
    // A clipboard or drag carrying one file, as the browser hands it to the editor.
    const send = (kind, name, type, bytes) =>
      page.evaluate(
        ({ kind, name, type, bytes }) => {
          const dt = new DataTransfer();
          dt.items.add(new File([new Uint8Array(bytes)], name, { type }));
          const pm = document.querySelector('.ProseMirror');
          const r = pm.getBoundingClientRect();
          const init = { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 10 };
          pm.dispatchEvent(kind === 'paste' ? new ClipboardEvent('paste', { ...init, clipboardData: dt }) : new DragEvent('drop', { ...init, dataTransfer: dt }));
        },
        { kind, name, type, bytes: [...bytes] },
      );
    await send('paste', 'evil.svg', 'image/svg+xml', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>'));
    await page.getByText('只能插入PNG、JPEG、GIF、BMP或WebP图片').waitFor();
    await send('paste', 'pasted.png', 'image/png', makePng(40, 30));
    await send('drop', 'dropped.png', 'image/png', makePng(50, 30));
    await page.waitForFunction(() => {
      const imgs = [...document.querySelectorAll('.ProseMirror .kv-image:not(.uploading) img')];
      return imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0);
    });
    await saved(page);
    const titles = postedBlocks(page, 'kivora-image').map((b) => b.data.attrs.title).sort();
    assert.deepEqual(titles, ['dropped.png', 'pasted.png']);
    assert.equal(await editor(page).locator('.kv-image').count(), 2);
    await page.context().close();
  });

  test('an image above 1.9 MB is scaled down so that its upload stays under the body limit', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    await page.goto('/');
    await newNote(page, 'Large');
    const big = makePng(2800, 1400, { noise: true });
    assert.ok(big.length > 1_900_000);
    const sent = page.waitForRequest((r) => r.url().includes('/storage/local/upload'));
    const reply = page.waitForResponse((r) => r.url().includes('/storage/local/upload'), { timeout: 30_000 });
    await page.locator('input[type=file]').setInputFiles({ name: 'noise.png', mimeType: 'image/png', buffer: big });
    const answer = await (await reply).json();
    // The server refuses a body above 2 MiB; its "ok" is the proof, the length the figure.
    assert.equal(answer.code, 'ok', answer.message);
    const put = answer.body;
    const length = Number(await (await sent).headerValue('content-length'));
    assert.ok(length > 0 && length < MIB2, `upload body ${length} bytes`);
    assert.ok(put.size <= 1_900_000, `stored ${put.size} bytes`);
    assert.ok(put.width <= 2560 && put.width > 0, `width ${put.width}`);
    assert.equal(put.width / put.height, 2);
    // The stored name matches the stored content's type.
    assert.equal(put.name, put.mime === 'image/jpeg' ? 'noise.jpg' : 'noise.png');
    await naturalWidth(page);
    await saved(page);
    assert.equal(postedBlocks(page, 'kivora-image').at(-1).data.attrs.rw, put.width);
    await page.context().close();
  });

  test('a save waits for the upload in flight and never holds the placeholder', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    // The upload takes longer than the save delay.
    await page.route('**/storage/local/upload', async (r) => {
      await new Promise((res) => setTimeout(res, 3000));
      await r.continue();
    });
    await page.goto('/');
    await newNote(page, 'Slow');
    await page.keyboard.type('before');
    await page.locator('input[type=file]').setInputFiles({ name: 'slow.png', mimeType: 'image/png', buffer: makePng(64, 64) });
    await editor(page).locator('.kv-image.uploading').waitFor();
    await page.waitForTimeout(2000);
    assert.equal(posts(page, 'post').length, 0, 'nothing saved while the upload runs');
    await naturalWidth(page);
    await saved(page);
    const docs = posts(page, 'post');
    assert.ok(docs.length >= 1);
    const blocks = posts(page, 'block/post').flatMap((p) => p.items);
    assert.ok(!JSON.stringify(blocks).includes('blob:'));
    const image = blocks.find((b) => b.category === 'kivora-image');
    assert.match(image.data.attrs.storekey, /^\d{4}\/\d{4}\/\w{16}\.png$/);
    assert.ok(docs[0].items[0].data.body.some((e) => e.bid.startsWith(`${image.id}@`)));
    await page.context().close();
  });
});

describe('formulas', () => {
  test('"$$ " opens a formula with a live preview; it is typeset after a reload and in the reader', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    await page.goto('/');
    await newNote(page, 'Euler');
    // Typed in one go: the keys after "$$ " land in the formula's source, not the note.
    await page.keyboard.type('$$ e^{i\\pi}+1=0');
    const source = page.getByLabel('公式（LaTeX）');
    assert.equal(await source.inputValue(), 'e^{i\\pi}+1=0');
    await editor(page).locator('.kv-katex-preview .katex').waitFor();
    await page.keyboard.press('Control+Enter');
    await editor(page).locator('.kv-katex-view .katex').waitFor();
    await saved(page);
    assert.deepEqual(postedBlocks(page, 'kivora-katex').at(-1).data, { type: 'kivora-katex', attrs: { expr: 'e^{i\\pi}+1=0' } });

    // The toolbar inserts one; left empty, it goes again.
    await page.getByRole('button', { name: '插入公式' }).click();
    await source.waitFor();
    await page.keyboard.press('Escape');
    await source.waitFor({ state: 'detached' });
    assert.equal(await editor(page).locator('.kv-katex').count(), 1);

    // A click edits it.
    await editor(page).locator('.kv-katex-view').click();
    await source.fill('x^2');
    await page.getByRole('button', { name: '完成' }).click();
    await editor(page).locator('.kv-katex-view .katex').filter({ hasText: 'x' }).waitFor();
    await saved(page);
    assert.equal(postedBlocks(page, 'kivora-katex').at(-1).data.attrs.expr, 'x^2');

    await page.reload();
    await editor(page).locator('.kv-katex-view .katex').waitFor();
    await page.getByRole('link', { name: '阅读' }).first().click();
    await page.locator('.reader .block-formula .katex').waitFor();
    await page.context().close();
  });
});

describe('note links', () => {
  test('"[[" picks a note by keyword, the chip survives a reload and opens the note', async (t) => {
    if (!ctx.has['/note/list']) return t.skip('the server has no note store');
    const page = await ctx.env.page();
    await page.goto('/');
    await newNote(page, 'Budget');
    await page.keyboard.type('numbers');
    await saved(page);
    const [, , budgetId] = route(page);

    await newNote(page, 'Trip');
    await page.keyboard.type('See [[');
    const search = page.getByRole('searchbox', { name: '搜索要链接的笔记' });
    await search.waitFor();
    // Escape puts the brackets back.
    await search.press('Escape');
    await search.waitFor({ state: 'detached' });
    assert.equal(await editor(page).locator('p').first().textContent(), 'See [[');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('[[');
    await search.fill('Bud');
    await page.getByRole('option', { name: 'Budget' }).waitFor();
    await search.press('Enter');
    const chip = editor(page).locator('.kv-chip');
    await chip.waitFor();
    assert.equal(await chip.textContent(), 'Budget');
    await saved(page);
    const para = postedBlocks(page, 'paragraph').at(-1).data;
    assert.deepEqual(para.content, [
      { type: 'text', text: 'See ' },
      { type: 'kivora_item', attrs: { itemid: budgetId, title: 'Budget' } },
    ]);

    // The reader links it in the application too.
    await page.getByRole('link', { name: '阅读' }).first().click();
    const link = page.locator('.reader .kivora-content a', { hasText: 'Budget' });
    await link.waitFor();
    assert.match(await link.getAttribute('href'), new RegExp(`^#/z/\\w+/note/${budgetId}/read$`));
    await page.getByRole('link', { name: '编辑' }).click();

    await page.reload();
    await editor(page).locator('.kv-chip').waitFor();
    await editor(page).locator('.kv-chip').click();
    await page.waitForURL(new RegExp(`/note/${budgetId}$`));
    await editor(page).getByText('numbers').waitFor();
    assert.equal(await page.getByLabel('标题', { exact: true }).inputValue(), 'Budget');
    await page.context().close();
  });
});

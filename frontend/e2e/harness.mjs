// Browser-test harness: the real `note-app httpd` on a free port with a fresh SQLite
// database and a throwaway home, and Debian's chromium driven by playwright-core.
//
// NOTE_APP_BIN names the server binary; CHROMIUM_PATH the browser (default: chromium on
// PATH). No browser is ever downloaded.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const LOCAL_PASSWORD = 'e2e-local-client-pw';
const START_TIMEOUT_MS = 30_000;

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // next
    }
  }
  throw new Error('no chromium on PATH: install it (scripts/install-deps.sh test) or set CHROMIUM_PATH');
}

/**
 * Starts the server in a fresh folder. `restart()` stops it and starts it again on the
 * same port with the same database: the sessions it held are gone, as after a reboot.
 */
export async function startServer() {
  const dir = mkdtempSync(join(tmpdir(), 'kiv-fe-e2e-'));
  let proc = await spawnServer(dir, '127.0.0.1:0');
  const server = {
    base: proc.base,
    dir,
    output: () => proc.output(),
    async restart() {
      await proc.kill();
      proc = await spawnServer(dir, `127.0.0.1:${new URL(server.base).port}`);
    },
    /** Stops the server and keeps the folder (for a later restart). */
    async pause() {
      await proc.kill();
    },
    async stop() {
      await proc.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return server;
}

async function spawnServer(dir, listen) {
  const bin = process.env.NOTE_APP_BIN;
  if (!bin) throw new Error('NOTE_APP_BIN must name the note-app binary');
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('KIVORA_')));
  Object.assign(env, {
    HOME: dir,
    KIVORA_CONF_DIR: '',
    KIVORA_LISTEN: listen,
    KIVORA_LOG: 'warn,roro_vor::httpd=debug',
    KIVORA_DATABASE_URL: `sqlite://${join(dir, 'kivora-note.db')}?mode=rwc`,
    KIVORA_DOCUMENT_DIR: join(dir, 'documents'),
    KIVORA_SUPPORT_DIR: join(dir, 'support'),
    KIVORA_APP_SECRET: 'e2e-app-secret-0123456789abcdef',
    KIVORA_ASSETS_PREFIX: '/static/be/',
    KIVORA_LOCAL_CLIENT_PASSWORD: LOCAL_PASSWORD,
  });
  const child = spawn(bin, ['httpd'], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${out}`)), START_TIMEOUT_MS);
    const onData = (b) => {
      out += b.toString();
      // A configured ":0" is logged first, then the bound address.
      for (const m of out.matchAll(/listening on 127\.0\.0\.1:(\d+)/g)) {
        if (m[1] !== '0') {
          clearTimeout(timer);
          resolve(Number(m[1]));
          return;
        }
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited (${code}):\n${out}`));
    });
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await (await fetch(`${base}/state/ping`)).text()) === 'PONG') break;
    } catch {
      // not yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    base,
    output: () => out,
    async kill() {
      child.removeAllListeners('exit');
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** A server and a browser for one test file; a fresh context (storage) per test. */
export async function setup() {
  const server = await startServer();
  let browser;
  try {
    browser = await launchBrowser();
  } catch (e) {
    await server.stop();
    throw e;
  }
  return {
    server,
    browser,
    async page(viewport = { width: 1280, height: 800 }) {
      const context = await browser.newContext({ viewport, baseURL: server.base, locale: 'zh-CN' });
      const page = await context.newPage();
      page.setDefaultTimeout(10_000);
      // API calls the page made, for the few assertions the page cannot show.
      page.apiCalls = [];
      page.on('request', (r) => {
        const u = new URL(r.url());
        if (u.pathname.startsWith('/api/')) page.apiCalls.push({ method: r.method(), path: u.pathname, query: u.search, body: r.postData() });
      });
      return page;
    },
    async close() {
      await browser?.close();
      await server.stop();
    },
  };
}

/** Signs in through the API (for tests that start signed in) and returns the token. */
export async function apiToken(base) {
  const r = await fetch(`${base}/api/user/client/anonymous`, { method: 'POST' });
  const j = await r.json();
  if (j.code !== 'ok') throw new Error(JSON.stringify(j));
  return j.body.token;
}

/**
 * True when the server has the zone route `path` (e.g. "/dir/list"): a server without it
 * answers the application page instead of a JSON envelope.
 */
export async function hasZoneRoute(base, path) {
  const token = await apiToken(base);
  const h = { Authorization: `Bearer ${token}` };
  const zones = await (await fetch(`${base}/api/zone/list`, { headers: h })).json();
  const r = await fetch(`${base}/api/${zones.body.zones[0].id}${path}`, { headers: h });
  return (r.headers.get('content-type') ?? '').startsWith('application/json');
}

/**
 * One server and browser for a test file (its before and after hooks). `routes` are zone
 * routes to probe: `has[route]` tells whether the server has them, so that the tests of
 * a part the server lacks skip themselves.
 */
export function fileSetup(routes = []) {
  const ctx = { env: null, has: {} };
  before(async () => {
    ctx.env = await setup();
    for (const r of routes) ctx.has[r] = await hasZoneRoute(ctx.env.server.base, r);
  });
  after(async () => {
    await ctx.env?.close();
  });
  return ctx;
}

/** The note editor's text area. */
export const editorOf = (page) => page.locator('.ProseMirror');

/** The JSON bodies of the page's posts to the note route `what` ("post", "block/post"). */
export const notePosts = (page, what) =>
  page.apiCalls.filter((c) => c.path.endsWith(`/note/${what}`)).map((c) => JSON.parse(c.body));

/** Starts a new note with a title and puts the cursor in its text. */
export async function newNote(page, title) {
  await page.getByRole('button', { name: '新建笔记' }).click();
  await editorOf(page).waitFor();
  await page.getByLabel('标题', { exact: true }).fill(title);
  await editorOf(page).click();
}

/** A fresh 16-character id, as the client makes them. */
export const id16 = () =>
  Array.from({ length: 16 }, () => 'abcdefghijkmnopqrstuvwxyzABCDEFGH23456789'[Math.floor(Math.random() * 41)]).join('');

/**
 * The API as the local client, for test fixtures the page would take long to build:
 * `call(path, body?)` posts JSON (or GETs without a body) to the default zone's route
 * `path` and returns the envelope; `note(title, blocks)` saves a note of block data;
 * `image(name, bytes)` uploads a picture and returns its `kivora-image` block data.
 */
export async function apiSession(base) {
  const token = await apiToken(base);
  const headers = { Authorization: `Bearer ${token}` };
  const raw = async (path, body) => {
    const r = await fetch(`${base}/api${path}`, {
      method: body ? 'POST' : 'GET',
      headers: body ? { ...headers, 'Content-Type': 'application/json' } : headers,
      body: body ? JSON.stringify(body) : undefined,
    });
    return r.headers.get('content-type')?.startsWith('application/json') ? r.json() : null;
  };
  const zone = (await raw('/zone/list')).body.zones[0].id;
  const call = (path, body) => raw(`/${zone}${path}`, body);
  return {
    zone,
    token,
    call,
    async note(title, blocks) {
      const id = id16();
      const now = Date.now();
      const items = blocks.map((data, i) => ({ id: id16(), create_at: now + i, category: data.type, data }));
      const posted = await call('/note/block/post', { items });
      if (posted.code !== 'ok') throw new Error(JSON.stringify(posted));
      const summary = JSON.stringify(blocks).replace(/[^\p{L}\p{N} ]/gu, '').slice(0, 120);
      const doc = await call('/note/post', {
        items: [{ id, create_at: now + blocks.length + 1, title, category: 'kivx', path_id: '', summary, source: 'original',
          data: { ver: 1, body: items.map((b) => ({ bid: `${b.id}@${b.create_at}` })) } }],
      });
      if (doc.code !== 'ok') throw new Error(JSON.stringify(doc));
      return id;
    },
    async image(name, bytes) {
      const tok = (await call('/file/upload/token', {})).body;
      const form = new FormData();
      form.append('key', tok.key);
      form.append('token', tok.token);
      form.append('file', new Blob([bytes], { type: 'image/png' }), name);
      const r = await (await fetch(`${base}${new URL(tok.upload_url).pathname}`, { method: 'POST', headers, body: form })).json();
      if (r.code !== 'ok') throw new Error(JSON.stringify(r));
      return { type: 'kivora-image', attrs: { storekey: r.body.store_key, rw: r.body.width, rh: r.body.height, title: name } };
    },
  };
}

/** Paragraph block data. */
export const paragraph = (text) => ({ type: 'paragraph', content: [{ type: 'text', text }] });

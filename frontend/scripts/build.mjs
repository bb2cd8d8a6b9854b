// Type-checks, builds the front end and prints the gzip size of what the first note
// needs (the entry chunk and the editor chunk).
//
//   node scripts/build.mjs [--outDir <dir>]
//
// The output goes to <dir> (default dist/) and is emptied first.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { build } from 'vite';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const at = args.indexOf('--outDir');
const outDir = resolve(at >= 0 ? args[at + 1] : join(root, 'dist'));
const LIMIT = 200 * 1024;

try {
  execFileSync(process.execPath, [join(root, 'node_modules/typescript/bin/tsc'), '--noEmit', '-p', root], {
    stdio: 'inherit',
  });
} catch {
  console.error('front end: the type check failed (above)');
  process.exit(1);
}

await build({ root, logLevel: 'warn', build: { outDir, emptyOutDir: true } });

const assets = join(outDir, 'assets');
const gz = (f) => gzipSync(readFileSync(join(assets, f)), { level: 9 }).length;
const files = readdirSync(assets);
const index = readFileSync(join(outDir, 'index.html'), 'utf8');
const entry = [...index.matchAll(/\/static\/assets\/([^"]+)/g)].map((m) => m[1]);
const editor = files.filter((f) => /^NoteEditor-.*\.(js|css)$/.test(f));
const first = [...new Set([...entry, ...editor])];
const firstSize = first.reduce((n, f) => n + gz(f), 0);
const total = files.reduce((n, f) => n + gz(f), 0);
const kb = (n) => `${(n / 1024).toFixed(1)} kB`;
console.log(`front end: main + editor ${kb(firstSize)} gzip (${first.join(', ')}); all ${files.length} files ${kb(total)} gzip`);
if (firstSize > LIMIT) {
  console.warn(`front end: main + editor is above ${kb(LIMIT)} gzip`);
}

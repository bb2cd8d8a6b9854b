// Runs `npm ci` unless node_modules already holds exactly what package-lock.json
// names (npm keeps its own record of an install in node_modules/.package-lock.json).
// Several build folders share one frontend/node_modules, and npm ci would empty it
// for each of them.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const read = (p) => JSON.parse(readFileSync(p, 'utf8'));
const versions = (lock) => {
  const out = {};
  for (const [path, meta] of Object.entries(lock.packages ?? {})) {
    if (path && !meta.extraneous) out[path] = `${meta.version}|${meta.integrity ?? ''}`;
  }
  return out;
};

const installed = join(root, 'node_modules/.package-lock.json');
let same = false;
if (existsSync(installed)) {
  const want = versions(read(join(root, 'package-lock.json')));
  const have = versions(read(installed));
  // Optional packages (other platforms' binaries) are in the lock but not installed.
  const optional = new Set(Object.entries(read(join(root, 'package-lock.json')).packages ?? {})
    .filter(([, m]) => m.optional).map(([k]) => k));
  same = Object.entries(have).every(([k, v]) => want[k] === v) &&
    Object.keys(want).every((k) => k in have || optional.has(k));
}
if (!same) {
  const npm = process.env.NPM || 'npm';
  execFileSync(npm, ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: root, stdio: 'inherit' });
}

import { defineConfig, type Plugin } from 'vite';

// KaTeX's style sheet names every font in woff2, woff and ttf; every browser we serve
// reads woff2, so the other two are dropped and never end up in the bundle.
function katexWoff2Only(): Plugin {
  return {
    name: 'katex-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/katex(\.min)?\.css$/.test(id.split('?')[0])) return null;
      return code.replace(/,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g, '')
        .replace(/,\s*url\([^)]*\.ttf\)\s*format\(["']truetype["']\)/g, '');
    },
  };
}

// The server that `npm run dev` passes API, book and book-asset requests to (make run's address).
const backend = process.env.KIVORA_DEV_BACKEND ?? 'http://127.0.0.1:9080';

export default defineConfig({
  base: '/static/',
  publicDir: false,
  plugins: [katexWoff2Only()],
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    sourcemap: false,
    target: 'es2022',
    modulePreload: { polyfill: false },
    // The size that counts is printed by scripts/build.mjs (main + editor, gzip).
    chunkSizeWarningLimit: 1024,
  },
  server: {
    proxy: {
      '/api': backend,
      '/view': backend,
      '/static/be': backend,
    },
  },
});

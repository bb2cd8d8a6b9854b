// Formula pictures for a Markdown export, drawn in the browser: KaTeX typesets the
// formula, the result goes into an SVG foreignObject together with KaTeX's style sheet
// and the fonts it uses (inlined as data URIs: an SVG drawn as an image loads nothing),
// and a canvas turns that into a PNG.
import katex from 'katex';
import katexCss from 'katex/dist/katex.min.css?inline';

/** Pixels per CSS pixel of the picture, for a sharp formula on dense screens. */
const SCALE = 2;
/** The largest side of a picture in pixels; a bigger formula is drawn smaller. */
const MAX_SIDE = 4096;
const PAD = 8;
/** Room for italic overhang, which layout boxes leave out. */
const SLACK = 4;
const BOX = `display:inline-block;padding:${PAD}px;background:#fff;color:#000;font-size:16px;`;
const MAX_EXPR = 20_000;

const fontData = new Map<string, Promise<string>>();

/** A font file (or any same-origin asset) as a data URI, fetched once. */
function dataUri(url: string): Promise<string> {
  let p = fontData.get(url);
  if (!p) {
    p = fetch(url).then(async (r) => {
      if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
      const blob = await r.blob();
      return new Promise<string>((resolve, reject) => {
        const fr = new FileReader();
        fr.onload = () => resolve(fr.result as string);
        fr.onerror = () => reject(fr.error ?? new Error(url));
        fr.readAsDataURL(blob);
      });
    });
    p.catch(() => fontData.delete(url));
    fontData.set(url, p);
  }
  return p;
}

/** The style sheet's @font-face rules, by family name. */
export function fontFaces(css: string): { family: string; rule: string }[] {
  const out: { family: string; rule: string }[] = [];
  for (const m of css.matchAll(/@font-face\s*\{[^}]*\}/g)) {
    const family = /font-family:\s*['"]?([^;'"}]+)['"]?/.exec(m[0])?.[1]?.trim();
    if (family) out.push({ family, rule: m[0] });
  }
  return out;
}

/** The style sheet with its @font-face rules replaced by `faces`. */
export function withFaces(css: string, faces: string[]): string {
  return faces.join('') + css.replace(/@font-face\s*\{[^}]*\}/g, '');
}

/** The url(...) references of a CSS text. */
export function cssUrls(css: string): string[] {
  return [...css.matchAll(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g)].map((m) => m[2]!).filter((u) => !u.startsWith('data:'));
}

/** The font families the elements under `root` are drawn with. */
function usedFamilies(root: Element): Set<string> {
  const out = new Set<string>();
  for (const el of [root, ...root.querySelectorAll('*')]) {
    for (const f of getComputedStyle(el).fontFamily.split(',')) out.add(f.trim().replace(/^['"]|['"]$/g, ''));
  }
  return out;
}

/** The style sheet for one picture: the rules of the fonts it uses, their files inlined. */
async function inlineCss(families: Set<string>): Promise<string> {
  const faces = fontFaces(katexCss).filter((f) => families.has(f.family));
  const inlined = await Promise.all(
    faces.map(async ({ rule }) => {
      let out = rule;
      for (const u of cssUrls(rule)) out = out.split(u).join(await dataUri(new URL(u, location.href).href));
      return out;
    }),
  );
  return withFaces(katexCss, inlined);
}

let pageStyle: HTMLStyleElement | null = null;

/** Draws formula `expr` as a PNG. Fails with KaTeX's message for a formula it cannot read. */
export async function formulaPng(expr: string): Promise<Blob> {
  if (expr.length > MAX_EXPR) throw new Error(`formula longer than ${MAX_EXPR} characters`);
  // KaTeX's style sheet in the page, for measuring the typeset formula.
  if (!pageStyle) {
    pageStyle = document.createElement('style');
    pageStyle.textContent = katexCss;
    document.head.append(pageStyle);
  }
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = `position:fixed;left:-100000px;top:0;${BOX}`;
  try {
    katex.render(expr, host, { displayMode: true, throwOnError: true, maxSize: 50, maxExpand: 500 });
    // The display wrapper centres in the full width; the picture fits the formula.
    host.querySelectorAll<HTMLElement>('.katex-display').forEach((el) => (el.style.margin = '0'));
    document.body.append(host);
    // Layout first, so that the fonts the formula needs start loading; then wait for them.
    void host.offsetWidth;
    await document.fonts.ready;
    const box = host.getBoundingClientRect();
    const width = Math.ceil(box.width) + SLACK;
    const height = Math.ceil(box.height) + SLACK;
    const css = await inlineCss(usedFamilies(host));

    const wrapper = document.createElement('div');
    wrapper.style.cssText = `${BOX}padding-right:${PAD + SLACK}px;padding-bottom:${PAD + SLACK}px;`;
    const style = document.createElement('style');
    style.textContent = css;
    wrapper.append(style, ...[...host.childNodes].map((n) => n.cloneNode(true)));
    const xhtml = new XMLSerializer().serializeToString(wrapper);
    const svg =
      `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
      `<foreignObject x="0" y="0" width="${width}" height="${height}">${xhtml}</foreignObject></svg>`;

    const img = new Image();
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
    await img.decode();
    const scale = Math.min(SCALE, MAX_SIDE / width, MAX_SIDE / height);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    const g = canvas.getContext('2d');
    if (!g) throw new Error('no canvas');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(img, 0, 0, canvas.width, canvas.height);
    return await new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('PNG encoding failed'))), 'image/png'),
    );
  } finally {
    host.remove();
  }
}

/** The file name part of an export path ("assets/formula/AB12.png" → "AB12.png"). */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1) || path;
}

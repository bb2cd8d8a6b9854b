// Images in notes: which files are accepted, how a large one is made to fit the
// server's body limit, the upload itself (a token, then the multipart post) and the
// thumbnail address an image is shown from.
import { ApiError, call, postForm } from '../api/client';
import { t } from '../i18n';

export type ImageType = 'image/png' | 'image/jpeg' | 'image/gif' | 'image/bmp' | 'image/webp';

/** File name extensions per accepted type; the first is the one given to a renamed file. */
export const EXTENSIONS: Record<ImageType, readonly string[]> = {
  'image/png': ['png'],
  'image/jpeg': ['jpg', 'jpeg'],
  'image/gif': ['gif'],
  'image/bmp': ['bmp'],
  'image/webp': ['webp'],
};

/**
 * The accepted type that a file's first bytes show, or null. The content decides, not
 * the name or the type the browser guesses: the server sniffs the same way, and an SVG
 * (text that can carry script) is never one of these.
 */
export function sniffImage(head: Uint8Array): ImageType | null {
  const starts = (sig: readonly number[], at = 0) => sig.every((b, i) => head[at + i] === b);
  const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (starts([0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (starts(ascii('GIF87a')) || starts(ascii('GIF89a'))) return 'image/gif';
  if (starts(ascii('RIFF')) && starts(ascii('WEBP'), 8)) return 'image/webp';
  if (starts(ascii('BM')) && head.length >= 14) return 'image/bmp';
  return null;
}

/** The request body limit is 2 MiB; above this a picture is scaled down first. */
export const DOWNSCALE_ABOVE = 1_900_000;
/** The longest side of a scaled-down picture. */
export const MAX_SIDE = 2560;
/** Files above this are not even decoded. */
export const MAX_FILE_BYTES = 50 * 1024 * 1024;

/**
 * The name a file is uploaded under: its own with the extension of its real type. The
 * server takes the stored file's extension from it and picks the served type and the
 * thumbnail encoder by that extension, so it must match the content.
 */
export function uploadName(name: string, type: ImageType): string {
  const base = name.trim().replace(/[\\/]/g, '_') || 'image';
  const dot = base.lastIndexOf('.');
  const stem = dot > 0 ? base.slice(0, dot) : base;
  const ext = dot > 0 ? base.slice(dot + 1).toLowerCase() : '';
  const exts = EXTENSIONS[type];
  return `${stem}.${exts.includes(ext) ? ext : exts[0]}`;
}

/** The server's thumbnail widths, and the one it serves for a wanted width. */
export const THUMBNAIL_WIDTHS = [160, 320, 640, 960, 1280] as const;
export function thumbnailWidth(w: number): number {
  let out: number = THUMBNAIL_WIDTHS[0];
  for (const step of THUMBNAIL_WIDTHS) if (w >= step) out = step;
  return out;
}

/**
 * The address of a stored image at the thumbnail width its display width asks for; ""
 * for a key with an empty, "." or ".." segment, which would address another route.
 */
export function imageUrl(zone: string, storekey: string, rw?: number | null, scale?: number | null): string {
  const width = rw ? rw * clampScale(scale) : 1280;
  const segments = storekey.split('/');
  if (segments.some((p) => p === '' || p === '.' || p === '..')) return '';
  const key = segments.map(encodeURIComponent).join('/');
  return `/api/${encodeURIComponent(zone)}/storage/local/file/${key}?thumbnail=p${thumbnailWidth(width)}`;
}

/** The display scale as the server reads it (1 when unset, kept within 0.001–10). */
export function clampScale(scale?: number | null): number {
  if (typeof scale !== 'number' || !Number.isFinite(scale)) return 1;
  return Math.min(10, Math.max(0.001, scale));
}

/** The path and query of an absolute address the server wrote for itself. */
export function pathOf(url: string): string {
  const u = new URL(url, location.origin);
  return u.pathname + u.search;
}

export class ImageRefused extends Error {
  override name = 'ImageRefused';
}

async function readHead(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(0, 16).arrayBuffer());
}

/** The accepted type of a file, or ImageRefused. */
export async function checkImage(file: File): Promise<ImageType> {
  const type = sniffImage(await readHead(file));
  if (!type) throw new ImageRefused(t.imageRefused(file.name || t.image));
  if (file.size > MAX_FILE_BYTES) throw new ImageRefused(t.imageTooLarge(file.name || t.image));
  return type;
}

function encode(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error(t.imageEncodeFailed))), type, quality),
  );
}

async function decode(file: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

/**
 * The file to upload: the picture itself when it fits, else drawn smaller on a canvas
 * (longest side MAX_SIDE, then smaller still until it fits). BMP is always re-encoded as
 * PNG, since the server cannot make thumbnails in BMP.
 */
export async function prepareImage(file: File, type: ImageType): Promise<File> {
  if (file.size <= DOWNSCALE_ABOVE && type !== 'image/bmp') return rename(file, file.name, type);
  const img = await decode(file);
  const longest = Math.max(img.naturalWidth, img.naturalHeight);
  if (!longest) throw new ImageRefused(t.imageRefused(file.name || t.image));
  let side = file.size > DOWNSCALE_ABOVE ? Math.min(MAX_SIDE, longest) : longest;
  // Same kind where the browser encodes it; GIF and BMP become PNG. A picture that is
  // still too large is tried as JPEG, then at smaller sizes: a few steps, never a loop
  // without end.
  const first = type === 'image/jpeg' || type === 'image/webp' ? type : 'image/png';
  for (let step = 0; step < 8; step++) {
    const k = side / longest;
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(img.naturalWidth * k));
    canvas.height = Math.max(1, Math.round(img.naturalHeight * k));
    const g = canvas.getContext('2d');
    if (!g) throw new Error(t.imageEncodeFailed);
    g.imageSmoothingQuality = 'high';
    g.drawImage(img, 0, 0, canvas.width, canvas.height);
    let blob = await encode(canvas, first, 0.9);
    if (blob.size > DOWNSCALE_ABOVE && first !== 'image/jpeg') {
      // JPEG has no transparency: draw on white.
      g.globalCompositeOperation = 'destination-over';
      g.fillStyle = '#fff';
      g.fillRect(0, 0, canvas.width, canvas.height);
      blob = await encode(canvas, 'image/jpeg', 0.85);
    }
    if (blob.size <= DOWNSCALE_ABOVE) {
      const got = sniffImage(await readHead(blob));
      if (!got) throw new Error(t.imageEncodeFailed);
      return rename(blob, file.name, got);
    }
    side = Math.floor(side * 0.75);
  }
  throw new ImageRefused(t.imageTooLarge(file.name || t.image));
}

function rename(blob: Blob, name: string, type: ImageType): File {
  return new File([blob], uploadName(name, type), { type });
}

/** The stored attributes of an uploaded image. */
export interface UploadedImage {
  storekey: string;
  rw: number;
  rh: number;
  title: string;
}

interface TokenOut {
  key: string;
  token: string;
  upload_url: string;
}
interface PutReturnForm {
  access_url?: string;
  ext: string;
  hash: string;
  height: number;
  mime: string;
  name: string;
  size: number;
  store_key: string;
  width: number;
}

/** Uploads one prepared picture to the zone's store. */
export async function uploadImage(zone: string, file: File): Promise<UploadedImage> {
  const tok = await call<TokenOut>(`/${encodeURIComponent(zone)}/file/upload/token`, { method: 'POST' });
  // Our own origin, whatever host name the server wrote; and only an API path.
  const path = pathOf(tok.upload_url);
  if (!path.startsWith('/api/')) throw new ApiError('E500', t.badUploadUrl);
  const form = new FormData();
  form.append('key', tok.key);
  form.append('token', tok.token);
  form.append('file', file, file.name);
  const put = await postForm<PutReturnForm>(path.slice('/api'.length), form);
  if (!put.mime?.startsWith('image/') || !(put.width > 0)) throw new ImageRefused(t.notAnImage(file.name));
  return { storekey: put.store_key, rw: put.width, rh: put.height, title: put.name };
}

import { describe, expect, test } from 'vitest';
import type { PmNode } from '../../src/model/codec';
import { toStored } from '../../src/model/codec';
import { imageUrl, sniffImage, thumbnailWidth, uploadName, type ImageType } from '../../src/upload/image';
import { settleUploads } from '../../src/upload/placeholders';

const bytes = (...parts: (string | number[])[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));

describe('an image is known by its first bytes', () => {
  const cases: [string, Uint8Array, ImageType | null][] = [
    ['PNG', bytes([0x89], 'PNG', [0x0d, 0x0a, 0x1a, 0x0a, 0, 0]), 'image/png'],
    ['JPEG', bytes([0xff, 0xd8, 0xff, 0xe0]), 'image/jpeg'],
    ['GIF87a', bytes('GIF87a'), 'image/gif'],
    ['GIF89a', bytes('GIF89a'), 'image/gif'],
    ['WebP', bytes('RIFF', [1, 2, 3, 4], 'WEBPVP8 '), 'image/webp'],
    ['BMP', bytes('BM', [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]), 'image/bmp'],
    ['SVG is refused', bytes('<svg xmlns="http'), null],
    ['SVG with an XML declaration', bytes('<?xml version="1'), null],
    ['RIFF that is not WebP (WAV)', bytes('RIFF', [1, 2, 3, 4], 'WAVEfmt '), null],
    ['"BM" text too short to be a bitmap', bytes('BM'), null],
    ['a PNG signature cut short', bytes([0x89], 'PNG'), null],
    ['empty', new Uint8Array(), null],
  ];
  test.each(cases)('%s', (_n, head, want) => expect(sniffImage(head)).toBe(want));
});

describe('the upload name carries the extension of the real type', () => {
  const cases: [string, ImageType, string][] = [
    ['map.png', 'image/png', 'map.png'],
    ['photo.JPG', 'image/jpeg', 'photo.jpg'],
    ['photo.jpeg', 'image/jpeg', 'photo.jpeg'],
    ['screenshot.png', 'image/jpeg', 'screenshot.jpg'],
    ['image', 'image/webp', 'image.webp'],
    ['', 'image/png', 'image.png'],
    ['.hidden', 'image/gif', '.hidden.gif'],
    ['a/b\\c.bmp', 'image/png', 'a_b_c.png'],
  ];
  test.each(cases)('%s as %s', (name, type, want) => expect(uploadName(name, type)).toBe(want));
});

describe('images are shown at the server thumbnail width their display width asks for', () => {
  test.each([
    [0, 160], [159, 160], [320, 320], [400, 320], [639, 320], [640, 640], [959, 640], [960, 960], [1279, 960], [1280, 1280], [5000, 1280],
  ])('%d px -> %d', (w, want) => expect(thumbnailWidth(w)).toBe(want));

  const cases: [string, [string, number | null, number | null], string][] = [
    ['width times scale', ['2026/1101/Ab3dE5fG7hJ9kL1m.png', 800, 0.5], '/api/Zq3x/storage/local/file/2026/1101/Ab3dE5fG7hJ9kL1m.png?thumbnail=p320'],
    ['no scale: the width', ['2026/1101/a.png', 1000, null], '/api/Zq3x/storage/local/file/2026/1101/a.png?thumbnail=p960'],
    ['no width: the largest', ['2026/1101/a.png', null, 0.5], '/api/Zq3x/storage/local/file/2026/1101/a.png?thumbnail=p1280'],
    ['scale above 10 is 10', ['k.png', 100, 50], '/api/Zq3x/storage/local/file/k.png?thumbnail=p960'],
    ['a key is escaped per segment', ['2026/1101/a b#?.png', 300, null], '/api/Zq3x/storage/local/file/2026/1101/a%20b%23%3F.png?thumbnail=p160'],
  ];
  test.each(cases)('%s', (_n, [key, rw, scale], want) => expect(imageUrl('Zq3x', key, rw, scale)).toBe(want));

  test.each(['../../user/status', '2026/../../x.png', '/etc/x.png', '2026//x.png', './x.png', ''])(
    'a stored key that would leave the file route (%j) gives no address',
    (key) => expect(imageUrl('Zq3x', key, 100, 1)).toBe(''),
  );
});

describe('a save holds finished uploads in their stored form and no placeholder', () => {
  const BID = 'i5Rt8YuI1oPa3SdF';
  const placeholder = (id: string): PmNode => ({ type: 'kivoraImage', attrs: { bid: BID, uploading: id, src: 'blob:http://x/1', title: 'map.png', rw: null } });
  const done = new Map([
    ['up1', { storekey: '2026/1101/Ab3dE5fG7hJ9kL1m.png', rw: 800, rh: 600, title: 'map.png' }],
    ['up2', null],
  ]);
  const para: PmNode = { type: 'paragraph', content: [{ type: 'text', text: 'x' }] };

  test('finished, failed and unfinished uploads, at the top and inside a quote', () => {
    const nodes = settleUploads(
      [para, placeholder('up1'), placeholder('up2'), placeholder('up3'), { type: 'blockquote', content: [placeholder('up1'), placeholder('up3')] }],
      done,
    );
    expect(nodes.map((n) => n.type)).toEqual(['paragraph', 'kivoraImage', 'blockquote']);
    expect(toStored(nodes[1]!, BID)).toEqual({
      type: 'kivora-image',
      attrs: { storekey: '2026/1101/Ab3dE5fG7hJ9kL1m.png', rw: 800, rh: 600, title: 'map.png' },
    });
    expect(nodes[2]!.content!.map((n) => n.attrs?.storekey)).toEqual(['2026/1101/Ab3dE5fG7hJ9kL1m.png']);
  });

  test('a document without uploads is unchanged', () => {
    const nodes = [para, { type: 'kivoraImage', attrs: { storekey: 'k.png', scale: 0.5 } }];
    expect(settleUploads(nodes, done)).toEqual(nodes);
  });
});

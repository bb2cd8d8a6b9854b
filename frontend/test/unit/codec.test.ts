import { describe, expect, test } from 'vitest';
import type { Json } from '../../src/api/types';
import { canon } from '../../src/model/canon';
import { fromStored, toStored } from '../../src/model/codec';

const BID = 'b7Hk2LmQ9wXa4TcE';
const text = (t: string, marks?: Json[]): Json => (marks ? { type: 'text', marks, text: t } : { type: 'text', text: t });

// Stored blocks that must come back unchanged from editor and back.
const roundTrips: [string, Json][] = [
  ['paragraph', { type: 'paragraph', content: [text('hello')] }],
  ['empty paragraph', { type: 'paragraph' }],
  ['heading', { type: 'heading', attrs: { level: 2 }, content: [text('Trip')] }],
  ['blockquote', { type: 'blockquote', content: [{ type: 'paragraph', content: [text('q')] }] }],
  ['code block with language', { type: 'code_block', attrs: { language: 'rust' }, content: [text('fn main() {}')] }],
  ['hard break', { type: 'paragraph', content: [text('a'), { type: 'hard_break' }, text('b')] }],
  ['horizontal rule', { type: 'horizontal_rule' }],
  ['flat list item, ordered', { type: 'list_item_flat', attrs: { bid: BID, indent: 0, type: '1' }, content: [text('passport', [{ type: 'bold' }])] }],
  ['flat list item, bullet', { type: 'list_item_flat', attrs: { bid: BID, indent: 3 }, content: [text('x')] }],
  ['image', { type: 'kivora-image', attrs: { storekey: '2026/1101/Ab3dE5fG7hJ9kL1m.png', rw: 800, rh: 600, title: 'map.png' } }],
  ['image with scale and src', { type: 'kivora-image', attrs: { src: '/a.png', scale: 0.5, rw: 10, rh: 20 } }],
  ['formula', { type: 'kivora-katex', attrs: { expr: 'e^{i\\pi}+1=0' } }],
  ['image resized to a fractional scale', { type: 'kivora-image', attrs: { storekey: '2026/1101/Ab3dE5fG7hJ9kL1m.jpg', rw: 1024, rh: 768, scale: 0.37, title: 'a b.jpg' } }],
  ['formula over several lines', { type: 'kivora-katex', attrs: { expr: '\\begin{aligned}a&=b\\\\\nc&=\\text{中文}\\end{aligned}' } }],
  ['note link between marked texts', { type: 'paragraph', content: [text('a', [{ type: 'bold' }]), { type: 'kivora_item', attrs: { itemid: 'N8kPq2Rs4Tu6Vw8X', title: '预算 <b>' } }, text('b')] }],
  ['note link', { type: 'paragraph', content: [text('See '), { type: 'kivora_item', attrs: { itemid: 'N8kPq2Rs4Tu6Vw8X', title: 'Budget' } }] }],
  ['supscript and subscript', { type: 'paragraph', content: [text('x', [{ type: 'supscript' }]), text('2', [{ type: 'subscript' }])] }],
  ['css mark', { type: 'paragraph', content: [text('red', [{ type: 'css', attrs: { name: 'red' } }])] }],
  ['link target', { type: 'paragraph', content: [text('site', [{ type: 'link', attrs: { href: 'https://example.test/a?b=1' } }])] }],
  ['every simple mark', { type: 'paragraph', content: [text('m', [{ type: 'bold' }, { type: 'italic' }, { type: 'strike' }, { type: 'code' }, { type: 'underline' }])] }],
];

describe('stored blocks round-trip through the editor form', () => {
  test.each(roundTrips)('%s', (_name, data) => {
    const nodes = fromStored(data, BID);
    expect(nodes).toHaveLength(1);
    expect(nodes[0].attrs?.bid).toBe(BID);
    expect(canon(toStored(nodes[0], BID))).toBe(canon(data));
  });
});

describe('what the editor adds or changes is written in the stored form', () => {
  const cases: [string, Parameters<typeof toStored>[0], Json][] = [
    [
      'null attributes are dropped, bid removed outside list items',
      { type: 'codeBlock', attrs: { bid: BID, language: null }, content: [{ type: 'text', text: 'x' }] },
      { type: 'code_block', content: [text('x')] },
    ],
    [
      'a link keeps only its href',
      { type: 'paragraph', attrs: { bid: BID }, content: [{ type: 'text', text: 'l', marks: [{ type: 'link', attrs: { href: '/x', target: '_blank', rel: 'noopener', class: null } }] }] },
      { type: 'paragraph', content: [text('l', [{ type: 'link', attrs: { href: '/x' } }])] },
    ],
    [
      'numbers stay numbers, texts stay texts',
      { type: 'kivoraImage', attrs: { bid: BID, rw: '800', rh: 600, storekey: 12, title: null } },
      { type: 'kivora-image', attrs: { rw: 800, rh: 600, storekey: '12' } },
    ],
    [
      'a note link id is written as text',
      { type: 'paragraph', attrs: { bid: BID }, content: [{ type: 'kivoraItem', attrs: { itemid: 12345, title: 7 } }] },
      { type: 'paragraph', content: [{ type: 'kivora_item', attrs: { itemid: '12345', title: '7' } }] },
    ],
    [
      "a list item's bid is its block id, whatever the editor held",
      { type: 'listItemFlat', attrs: { bid: 'other', indent: 1, type: null } },
      { type: 'list_item_flat', attrs: { bid: BID, indent: 1 } },
    ],
    [
      'superscript is stored as supscript',
      { type: 'paragraph', content: [{ type: 'text', text: 's', marks: [{ type: 'superscript' }] }] },
      { type: 'paragraph', content: [text('s', [{ type: 'supscript' }])] },
    ],
  ];
  test.each(cases)('%s', (_name, node, want) => {
    expect(canon(toStored(node, BID))).toBe(canon(want));
  });
});

describe('load-only conversions', () => {
  let n = 0;
  const newId = () => `new${String(++n).padStart(13, '0')}`;

  test('a nested ul/ol becomes flat items: depth is the indent, ol is type "1", paragraphs joined', () => {
    n = 0;
    const ul: Json = {
      type: 'ul',
      content: [
        { type: 'li', content: [{ type: 'paragraph', content: [text('a')] }, { type: 'paragraph', content: [text('b')] }] },
        {
          type: 'li',
          content: [
            { type: 'paragraph', content: [text('c')] },
            { type: 'ol', content: [{ type: 'li', content: [{ type: 'paragraph', content: [text('d')] }] }] },
          ],
        },
      ],
    };
    const nodes = fromStored(ul, BID, { newId });
    expect(nodes.map((x) => [x.type, x.attrs?.indent, x.attrs?.type ?? null, x.attrs?.bid])).toEqual([
      ['listItemFlat', 0, null, BID],
      ['listItemFlat', 0, null, 'new0000000000001'],
      ['listItemFlat', 1, '1', 'new0000000000002'],
    ]);
    expect(nodes[0].content).toEqual([{ type: 'text', text: 'a' }, { type: 'hardBreak' }, { type: 'text', text: 'b' }]);
    // Written back as flat items: the first keeps the block id.
    expect(toStored(nodes[0], BID)).toMatchObject({ type: 'list_item_flat', attrs: { bid: BID, indent: 0 } });
  });

  test('an img becomes an image block with its src and title', () => {
    const nodes = fromStored({ type: 'img', attrs: { src: '/p.png', title: 'p' } }, BID);
    expect(nodes).toEqual([{ type: 'kivoraImage', attrs: { bid: BID, src: '/p.png', title: 'p' } }]);
  });

  const raws: [string, Json][] = [
    ['a table', { type: 'table', content: [{ type: 'table_row', content: [] }] }],
    ['a kivora_block', { type: 'kivora_block', attrs: { x: 1 } }],
    ['an unknown type', { type: 'mystery' }],
    ['a known type with an unknown attribute', { type: 'paragraph', attrs: { textAlign: 'center' }, content: [text('c')] }],
    ['an unknown mark inside a known block', { type: 'paragraph', content: [text('m', [{ type: 'glow' }])] }],
    ['an unknown inline node', { type: 'paragraph', content: [{ type: 'mention', attrs: { id: 'u' } }] }],
    ['not an object', 'just text'],
    ['a list with an unknown child', { type: 'ul', content: [{ type: 'li', content: [{ type: 'table' }] }] }],
  ];
  test.each(raws)('%s is kept verbatim as a raw block', (_name, data) => {
    const nodes = fromStored(data, BID);
    expect(nodes).toHaveLength(1);
    expect(nodes[0].type).toBe('rawBlock');
    expect(toStored(nodes[0], BID)).toBe(data);
  });

  test('the body entry indent wins over the stored one', () => {
    const nodes = fromStored({ type: 'list_item_flat', attrs: { bid: BID, indent: 0 } }, BID, { indent: 2 });
    expect(nodes[0].attrs?.indent).toBe(2);
  });
});

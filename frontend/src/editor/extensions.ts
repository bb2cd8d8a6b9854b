// The editor's schema: StarterKit without its nested lists, plus the product's own
// nodes and marks (see model/codec.ts for their stored forms).
import StarterKit from '@tiptap/starter-kit';
import Subscript from '@tiptap/extension-subscript';
import Superscript from '@tiptap/extension-superscript';
import type { AnyExtension } from '@tiptap/core';
import { ListItemFlat } from './nodes/listItemFlat';
import { KivoraImage, KivoraItem, KivoraKatex, RawBlock } from './nodes/atoms';
import { CssMark } from './marks/css';
import { BlockIds } from './plugins/block-ids';
import { ListNormalize } from './plugins/list-normalize';
import { ListNumbers } from './plugins/list-numbers';

export function extensions(): AnyExtension[] {
  return [
    StarterKit.configure({
      bulletList: false,
      orderedList: false,
      listItem: false,
      listKeymap: false,
      heading: { levels: [1, 2, 3, 4] },
      link: { openOnClick: false, autolink: false },
    }),
    Subscript,
    Superscript,
    ListItemFlat,
    KivoraImage,
    KivoraKatex,
    KivoraItem,
    RawBlock,
    CssMark,
    BlockIds,
    ListNormalize,
    ListNumbers,
  ];
}

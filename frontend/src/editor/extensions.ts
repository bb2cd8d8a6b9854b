// The editor's schema: StarterKit without its nested lists, plus the product's own
// nodes and marks (see model/codec.ts for their stored forms).
import StarterKit from '@tiptap/starter-kit';
import Subscript from '@tiptap/extension-subscript';
import Superscript from '@tiptap/extension-superscript';
import type { AnyExtension } from '@tiptap/core';
import { ListItemFlat } from './nodes/listItemFlat';
import { RawBlock } from './nodes/atoms';
import { KivoraKatex } from './nodes/formula';
import { KivoraImage } from './nodes/image';
import { KivoraItem } from './nodes/noteLink';
import { ImageUpload } from './plugins/upload-paste';
import { CssMark } from './marks/css';
import { BlockIds } from './plugins/block-ids';
import { ListNormalize } from './plugins/list-normalize';
import { ListNumbers } from './plugins/list-numbers';

export interface EditorContext {
  zone: string;
  onError: (e: unknown) => void;
  /** Opens the note picker for a link at a position (see nodes/noteLink.ts). */
  openPicker: (pos: number, cancelText: string) => void;
}

export function extensions(ctx: EditorContext): AnyExtension[] {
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
    KivoraImage.configure({ zone: ctx.zone }),
    KivoraKatex,
    KivoraItem.configure({ zone: ctx.zone, openPicker: ctx.openPicker }),
    ImageUpload.configure({ zone: ctx.zone, onError: ctx.onError }),
    RawBlock,
    CssMark,
    BlockIds,
    ListNormalize,
    ListNumbers,
  ];
}

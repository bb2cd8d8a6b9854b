// Typed wrappers of the routes the application calls. Z = /api/:zone_id.
import { call, postForm } from './client';
import type {
  BookDetails,
  BookListItem,
  BookUpdate,
  ExportFormat,
  ExportOut,
  OptionItem,
  ShareState,
  DirItem,
  Json,
  LoginOut,
  NoteDetail,
  NoteListItem,
  PageList,
  PathDetails,
  SessionOut,
  StoredBlock,
  Zone,
} from './types';

export const user = {
  status: () => call<{ uid: string }>('/user/status', { noRecover: true }),
  anonymous: () =>
    call<{ token: string }>('/user/client/anonymous', { method: 'POST', noRecover: true }),
  login: (account: string, password: string) =>
    call<LoginOut>('/user/login', { body: { account, password }, noRecover: true }),
  session: () => call<SessionOut>('/user/session'),
};

export const zones = {
  list: () => call<{ zones: Zone[] }>('/zone/list'),
};

const z = (zone: string, path: string) => `/${encodeURIComponent(zone)}${path}`;

export const dirs = {
  // Never "id=" with an empty value: the server refuses it instead of listing the top.
  list: (zone: string, id?: string) =>
    call<{ sub_dirs: DirItem[] }>(z(zone, '/dir/list'), { query: { id: id || undefined } }),
  create: (zone: string, name_path: string, parent_id?: string) =>
    call<{ dir_id: string }>(z(zone, '/dir/create'), {
      body: parent_id ? { name_path, parent_id } : { name_path },
    }),
  rename: (zone: string, id: string, new_name: string) =>
    call(z(zone, '/dir/rename'), { body: { id, new_name } }),
  move: (zone: string, id: string, new_parent_id: string) =>
    call(z(zone, '/dir/move'), { body: { id, new_parent_id } }),
  info: (zone: string, id: string) => call<PathDetails>(z(zone, '/dir/info'), { query: { id } }),
};

export interface NoteListQuery {
  path_id?: string;
  keyword?: string;
  source?: 'original' | 'clips';
  order?: 'ctime' | 'ctime_desc';
  cursor?: string;
}

export interface BlockPostItem {
  id: string;
  create_at: number;
  category: string;
  data: Json;
}
export interface DocPostItem {
  id: string;
  create_at: number;
  title: string;
  category: string;
  path_id: string;
  summary: string;
  source: string;
  data: Json;
}

export const notes = {
  list: (zone: string, q: NoteListQuery) =>
    call<PageList<NoteListItem>>(z(zone, '/note/list'), {
      query: {
        path_id: q.path_id || undefined,
        keyword: q.keyword || undefined,
        source: q.source,
        order: q.order,
        cursor: q.cursor || undefined,
      },
    }),
  get: (zone: string, id: string, html = false) =>
    call<NoteDetail>(z(zone, '/note/get'), { query: { id, html: html ? 'true' : undefined } }),
  fetchBlocks: (zone: string, keys: string[]) =>
    call<{ items: StoredBlock[] }>(z(zone, '/note/block/fetch'), { body: { keys } }),
  postBlocks: (zone: string, items: BlockPostItem[]) =>
    call(z(zone, '/note/block/post'), { body: { items } }),
  post: (zone: string, items: DocPostItem[]) => call(z(zone, '/note/post'), { body: { items } }),
};

export const tags = {
  list: (zone: string, item_id: string) =>
    call<{ tags: string[] }>(z(zone, '/tag/list'), { query: { item_id } }),
  add: (zone: string, note_id: string, tag: string) =>
    call(z(zone, '/tag/add'), { body: { tag, note_id } }),
  remove: (zone: string, item_id: string, tag: string) =>
    call(z(zone, '/tag/remove'), { body: { item_id, tag } }),
};

export const books = {
  list: (zone: string, cursor?: string) =>
    call<PageList<BookListItem>>(z(zone, '/publish/list'), { query: { cursor: cursor || undefined } }),
  add: (zone: string, title: string, summary: string) =>
    call<{ id: string }>(z(zone, '/publish/add'), { body: { title, summary, toc: [], config_html: {} } }),
  get: (zone: string, id: string) => call<BookDetails>(z(zone, '/publish/get'), { query: { id } }),
  update: (zone: string, id: string, members: BookUpdate) =>
    call(z(zone, '/publish/update'), { query: { id }, body: members }),
  state: (zone: string, id: string) => call<ShareState>(z(zone, '/publish/state/get'), { query: { id } }),
  export: (zone: string, id: string, format: ExportFormat) =>
    call<ExportOut>(z(zone, '/publish/export'), { body: { id, format } }),
  /** A picture added to an export's folder: `save_name` the export, `output_path` its place there. */
  uploadStuff: (zone: string, saveName: string, outputPath: string, file: Blob, fileName: string) => {
    const form = new FormData();
    form.append('save_name', saveName);
    form.append('output_path', outputPath);
    form.append('file', file, fileName);
    return postForm<void>(z(zone, '/publish/export/stuff/upload'), form);
  },
};

export const templates = {
  options: (zone: string) => call<{ options: OptionItem[] }>(z(zone, '/publish/templates/options'), { method: 'POST' }),
  copyDefaults: (zone: string) => call(z(zone, '/publish/templates/export_kivora'), { method: 'POST' }),
};

// Reply records of the server's JSON API (members as the server writes them).
export interface FieldError {
  code: string;
  message: string | null;
  params: Record<string, unknown>;
}
export type FieldErrors = Record<string, FieldError[]>;

export interface Envelope<T> {
  body?: T;
  code: string;
  fields?: FieldErrors;
  message?: string;
}

export interface LoginOut {
  account: string;
  name: string | null;
  token: string;
  uid: string;
}
export interface SessionOut {
  account: string;
  name?: string;
  uid: string;
}
export interface Zone {
  id: string;
  is_default: number;
  name: string;
  update_at: string;
}
export interface DirItem {
  id: string;
  name: string;
  update_at: string;
}
export interface PathDetails {
  path: { id_path: string; name_path: string };
  zone: Zone;
}

export interface BlockRef {
  bid: string;
  indent?: number;
  collapse?: unknown;
}
export interface DocBody {
  ver: number;
  body: BlockRef[];
}
export interface Doc {
  category: string;
  create_at: number;
  data: DocBody | null;
  fork_from?: number;
  id: string;
  path_id: string;
  source: string;
  summary: string;
  title: string;
  version?: string;
}
export interface NoteDetail {
  dir?: { id_path: string; name_path: string };
  doc: Doc;
  zone?: Zone;
  content_html?: string;
}
export interface StoredBlock {
  category: string;
  create_at: number;
  data: Json;
  fork_from?: number;
  id: string;
}
export interface NoteListItem {
  category: string;
  create_at: number;
  id: string;
  source: string;
  summary: string;
  title: string;
}
export interface PageList<T> {
  cursor: string;
  items: T[];
}

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
export type JsonObject = { [k: string]: Json };

export type BookState = 'private' | 'read';
/** One entry of a book's navigation tree, as this client writes it. */
export interface TocNode {
  id: string;
  title: string;
  children?: TocNode[];
}
export interface BookListItem {
  id: string;
  state: BookState;
  summary: string;
  title: string;
  update_at: string;
}
export interface BookDetails {
  config_html: Json;
  config_markdown: Json;
  config_pdf: Json;
  fork_note: string;
  id: string;
  logo: Json;
  navs: Json;
  state: BookState;
  summary: string;
  title: string;
  toc: Json;
  update_at: string;
  zone_id: string;
}
/** The members of a book update; absent ones are left as stored. */
export interface BookUpdate {
  title?: string;
  summary?: string;
  toc?: TocNode[];
  config_html?: JsonObject;
  state?: BookState;
}
export interface ShareState {
  publish_id: string;
  state: BookState;
  view_url: string;
}
export interface OptionItem {
  text: string;
  value: string;
}
export type ExportFormat = 'Html' | 'Markdown';
export interface ExportOut {
  export_name: string;
  save_dir: string;
  /** Formula pictures the browser is to draw: path in the export folder → formula source. */
  katext_map: Record<string, string>;
}

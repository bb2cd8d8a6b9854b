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

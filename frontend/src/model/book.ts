// A book as the book page edits it: title, summary, navigation tree and publishing
// settings, the members an update sends (only those that changed), and the settings
// form read from and written to `config_html`.
import type { BookDetails, BookUpdate, Json, JsonObject, TocNode } from '../api/types';
import { canon } from './canon';
import { readToc, writeToc } from './toc';

/** The template choice that means the built-in templates. */
export const DEFAULT_TEMPLATE = { text: 'Kivora默认', value: 'kivora_default' } as const;
/** The folder "copy default templates" writes. */
export const CUSTOM_TEMPLATE = 'kivora_custom';

/** The publishing settings as the form shows them. The key itself is never part of it. */
export interface PublishSettings {
  template: { text: string; value: string };
  git: boolean;
  repos: string;
  subDir: string;
  /** Whether the server holds a key (it answers a mask in its place). */
  keySet: boolean;
}

export interface LoadedSettings {
  settings: PublishSettings;
  /** The `gitKey` as loaded (the server's mask), sent back so that it keeps the stored key. */
  loadedKey: string;
}

const str = (v: Json | undefined): string => (typeof v === 'string' ? v : '');

/**
 * Reads a stored `config_html`: an object, or the list of its five values in the order
 * htmlTpl, pushGit, gitRepos, reposSubDir, gitKey. Anything else reads as the defaults.
 */
export function readSettings(config: Json | undefined): LoadedSettings {
  let c: JsonObject = {};
  if (Array.isArray(config) && config.length === 5) {
    const [htmlTpl, pushGit, gitRepos, reposSubDir, gitKey] = config;
    c = { htmlTpl: htmlTpl ?? null, pushGit: pushGit ?? null, gitRepos: gitRepos ?? null, reposSubDir: reposSubDir ?? null, gitKey: gitKey ?? null };
  } else if (config && typeof config === 'object' && !Array.isArray(config)) {
    c = config;
  }
  let template: { text: string; value: string } = { ...DEFAULT_TEMPLATE };
  const first = Array.isArray(c.htmlTpl) ? c.htmlTpl[0] : undefined;
  if (Array.isArray(first) && typeof first[1] === 'string' && first[1]) {
    template = { text: str(first[0]) || first[1], value: first[1] };
  } else if (first && typeof first === 'object' && !Array.isArray(first) && str(first.value)) {
    template = { text: str(first.text) || str(first.value), value: str(first.value) };
  }
  const loadedKey = str(c.gitKey);
  return {
    settings: {
      template,
      git: Array.isArray(c.pushGit) && c.pushGit.includes('git'),
      repos: str(c.gitRepos),
      subDir: str(c.reposSubDir),
      keySet: loadedKey !== '',
    },
    loadedKey,
  };
}

/**
 * The whole `config_html` to store: the server replaces it whole, so every member is
 * sent. The key is the newly pasted one, else the loaded value, which tells the server
 * to keep the key it holds.
 */
export function writeSettings(s: PublishSettings, loadedKey: string, newKey = ''): JsonObject {
  let gitKey = loadedKey;
  if (newKey.trim()) gitKey = newKey.endsWith('\n') ? newKey : `${newKey}\n`;
  return {
    htmlTpl: [{ text: s.template.text, value: s.template.value }],
    pushGit: s.git ? ['git'] : [],
    gitRepos: s.repos.trim(),
    reposSubDir: s.subDir.trim().replace(/^\/+|\/+$/g, ''),
    gitKey,
  };
}

/** The sub-folder rule the export checks: plain folder names, no root, "." or "..". */
export function subDirValid(subDir: string): boolean {
  const v = subDir.trim().replace(/^\/+|\/+$/g, '');
  if (!v) return true;
  if (subDir.trim().startsWith('/') || v.includes('\\')) return false;
  return v.split('/').every((p) => p !== '' && p !== '.' && p !== '..');
}

export interface BookDraft {
  title: string;
  summary: string;
  toc: TocNode[];
  config_html: JsonObject;
}

/** The draft of a loaded book, its settings written the way a save writes them. */
export function draftOf(b: BookDetails): { draft: BookDraft; loaded: LoadedSettings } {
  const loaded = readSettings(b.config_html);
  return {
    draft: {
      title: b.title,
      summary: b.summary,
      toc: writeToc(readToc(b.toc)),
      config_html: writeSettings(loaded.settings, loaded.loadedKey),
    },
    loaded,
  };
}

/** The members of `now` that differ from `saved`: what an update sends. */
export function changedMembers(saved: BookDraft, now: BookDraft): BookUpdate {
  const out: BookUpdate = {};
  if (now.title !== saved.title) out.title = now.title;
  if (now.summary !== saved.summary) out.summary = now.summary;
  const toc = writeToc(now.toc);
  if (canon(toc as unknown as Json) !== canon(writeToc(saved.toc) as unknown as Json)) out.toc = toc;
  if (canon(now.config_html) !== canon(saved.config_html)) out.config_html = now.config_html;
  return out;
}

/**
 * The path (and query) of a view URL: the server builds it from its configured host,
 * which need not be the name this page was reached under.
 */
export function viewPath(viewUrl: string, id: string): string {
  try {
    const u = new URL(viewUrl);
    if (u.pathname.startsWith('/')) return u.pathname + u.search;
  } catch {
    // fall back to the route's own form
  }
  return `/view/${encodeURIComponent(id)}/`;
}

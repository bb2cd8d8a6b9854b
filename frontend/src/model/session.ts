// One open note: loading, and the save protocol (one save in flight; a failed batch is
// kept, in memory and in localStorage, and re-sent unchanged until "ok"; after a save
// the note is read again to notice a later save from elsewhere).
import { ApiError, OFFLINE } from '../api/client';
import { notes } from '../api/routes';
import type { Json } from '../api/types';
import { canon } from './canon';
import { VersionClock } from './clock';
import type { PmNode } from './codec';
import { buildNote, fetchAll, uniqueKeys, type SavedBlock } from './load';
import {
  chunkItems,
  clearPending,
  docForm,
  loadPending,
  planSave,
  storePending,
  type NoteMeta,
  type PendingSave,
  type SaveState,
} from './save';

export type SaveStatus = 'idle' | 'unsaved' | 'saving' | 'saved' | 'failed';

export interface LoadResult {
  nodes: PmNode[];
  title: string;
  pathId: string;
  dirName: string;
  readOnly: boolean;
  missing: number;
  isNew: boolean;
}

const clock = new VersionClock();

export function hasContent(title: string, nodes: readonly PmNode[]): boolean {
  if (title.trim()) return true;
  return nodes.some((n) => n.type !== 'paragraph' || (n.content ?? []).length > 0);
}

export class NoteSession {
  readonly meta: NoteMeta;
  private state: SaveState = {
    docCreateAt: 0,
    saved: new Map(),
    collapse: new Map(),
    lastBody: canon([]),
    lastTitle: '',
    lastPathId: '',
  };
  private pending: { p: PendingSave; savedAfter?: Map<string, SavedBlock>; state?: Partial<SaveState> } | null = null;
  private inFlight: Promise<void> | null = null;
  private again = false;
  private forceNext = false;
  readOnly = false;
  /** Nothing is saved before the note loaded: an empty document would replace it. */
  private loaded = false;
  onStatus: (s: SaveStatus) => void = () => {};
  onConflict: () => void = () => {};

  constructor(
    readonly zone: string,
    id: string,
    pathId: string,
    private readonly current: () => PmNode[],
  ) {
    this.meta = { id, title: '', pathId };
  }

  async load(isNew: boolean): Promise<LoadResult> {
    const left = loadPending(this.zone, this.meta.id);
    if (left) {
      this.pending = { p: left };
      await this.sendPending().catch(() => this.onStatus('failed'));
    }
    let detail;
    try {
      detail = await notes.get(this.zone, this.meta.id);
    } catch (e) {
      // A note the route calls new has an id made here: the server answering anything
      // but "ok" (its "not found") means it has none yet. Being offline is no answer.
      if (isNew && e instanceof ApiError && e.code !== OFFLINE && e.code !== 'E401') {
        this.state.lastPathId = this.meta.pathId;
        this.loaded = true;
        return { nodes: [], title: '', pathId: this.meta.pathId, dirName: '', readOnly: false, missing: 0, isNew: true };
      }
      throw e;
    }
    const doc = detail.doc;
    this.readOnly = doc.category !== 'kivx';
    const keys = uniqueKeys(doc.data?.body ?? []);
    const blocks = await fetchAll(keys, async (k) => (await notes.fetchBlocks(this.zone, k)).items);
    const loaded = buildNote(doc, blocks);
    this.meta.title = doc.title;
    this.meta.pathId = doc.path_id;
    this.state = {
      docCreateAt: doc.create_at,
      saved: loaded.saved,
      collapse: loaded.collapse,
      lastBody: canon((doc.data?.body ?? []) as unknown as Json),
      lastTitle: doc.title,
      lastPathId: doc.path_id,
    };
    this.loaded = true;
    return {
      nodes: loaded.nodes,
      title: doc.title,
      pathId: doc.path_id,
      dirName: detail.dir?.name_path ?? '',
      readOnly: this.readOnly,
      missing: loaded.missing,
      isNew: false,
    };
  }

  get stored(): boolean {
    return this.state.docCreateAt > 0;
  }

  /** Saves now (or right after the save in flight). */
  save(): Promise<void> {
    if (this.readOnly || !this.loaded) return Promise.resolve();
    if (this.inFlight) {
      this.again = true;
      return this.inFlight;
    }
    this.inFlight = this.run().finally(() => {
      this.inFlight = null;
      if (this.again) {
        this.again = false;
        void this.save();
      }
    });
    return this.inFlight;
  }

  /** After a conflict: save ours above theirs. */
  keepMine(): Promise<void> {
    this.forceNext = true;
    return this.save();
  }

  private async run(): Promise<void> {
    try {
      if (this.pending) {
        this.onStatus('saving');
        await this.sendPending();
      }
      const nodes = this.current();
      if (!this.stored && !hasContent(this.meta.title, nodes)) {
        this.onStatus('idle');
        return;
      }
      const force = this.forceNext;
      this.forceNext = false;
      const plan = planSave(nodes, this.meta, this.state, clock, force);
      if (!plan) {
        this.onStatus('saved');
        return;
      }
      const form = docForm(nodes, this.meta, plan, this.state, clock);
      this.pending = {
        p: { zone: this.zone, items: plan.items, form },
        savedAfter: plan.savedAfter,
        state: { lastBody: canon(plan.body as unknown as Json), lastTitle: form.title, lastPathId: form.path_id },
      };
      storePending(this.pending.p);
      this.onStatus('saving');
      await this.sendPending();
      await this.checkConflict(form.create_at);
    } catch (e) {
      this.onStatus('failed');
      throw e;
    }
  }

  private async sendPending(): Promise<void> {
    const pending = this.pending;
    if (!pending) return;
    for (const chunk of chunkItems(pending.p.items)) await notes.postBlocks(this.zone, chunk);
    await notes.post(this.zone, [pending.p.form]);
    // Stored: record what the server now holds.
    if (pending.savedAfter) {
      for (const [k, v] of pending.savedAfter) this.state.saved.set(k, v);
      // Blocks no longer in the body stay out of the comparison.
      for (const k of [...this.state.saved.keys()]) if (!pending.savedAfter.has(k)) this.state.saved.delete(k);
    }
    Object.assign(this.state, pending.state ?? {});
    this.state.docCreateAt = Math.max(this.state.docCreateAt, pending.p.form.create_at);
    clearPending(this.zone, pending.p.form.id);
    if (this.pending === pending) this.pending = null;
    this.onStatus('saved');
  }

  private async checkConflict(mine: number): Promise<void> {
    const d = await notes.get(this.zone, this.meta.id);
    if (d.doc.create_at > mine) {
      this.state.docCreateAt = d.doc.create_at;
      this.onConflict();
    }
  }
}

// The book page: title and summary, the navigation tree (notes picked from the note
// search), sharing with its public link, the HTML and Markdown exports (formula pictures
// drawn here and uploaded) and the publishing settings. A save sends the members that
// changed; the settings are replaced whole, the stored key kept unless a new one is pasted.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError } from '../api/client';
import { books, templates } from '../api/routes';
import type { BookState, ExportFormat, OptionItem, TocNode } from '../api/types';
import { t } from '../i18n';
import {
  DEFAULT_TEMPLATE,
  changedMembers,
  draftOf,
  subDirValid,
  viewPath,
  writeSettings,
  type BookDraft,
  type PublishSettings,
} from '../model/book';
import * as toc from '../model/toc';
import { booksHref } from '../router';
import { NotePicker } from './NotePicker';
import { refreshBookLists, MAX_TITLE, SummaryField } from './BookList';
import { showError } from './notice';

export interface BookEditorProps {
  zone: string;
  id: string;
}

interface Loaded {
  saved: BookDraft;
  loadedKey: string;
}

interface FormulaJob {
  path: string;
  status: 'pending' | 'ok' | 'failed';
  message?: string;
}
interface ExportResult {
  format: ExportFormat;
  saveDir: string;
  pushed: boolean;
  formulas: FormulaJob[];
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function BookEditor({ zone, id }: BookEditorProps) {
  const [state, setState] = useState<'loading' | 'ok' | 'missing'>('loading');
  const [base, setBase] = useState<Loaded | null>(null);
  const [title, setTitle] = useState('');
  const [summary, setSummary] = useState('');
  const [tree, setTree] = useState<TocNode[]>([]);
  const [settings, setSettings] = useState<PublishSettings | null>(null);
  const [newKey, setNewKey] = useState('');
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState('');
  const [savedOnce, setSavedOnce] = useState(false);
  const [share, setShare] = useState<{ state: BookState; path: string } | null>(null);
  const [sharing, setSharing] = useState(false);
  const [picker, setPicker] = useState<{ left: number; top: number } | null>(null);
  const [notice, setNotice] = useState('');
  const [options, setOptions] = useState<OptionItem[]>([]);
  const [tplMessage, setTplMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [exporting, setExporting] = useState<ExportFormat | null>(null);
  const [result, setResult] = useState<ExportResult | null>(null);
  const [exportError, setExportError] = useState('');
  const unsaved = useLeaveGuard();

  const load = async () => {
    const [b, s] = await Promise.all([books.get(zone, id), books.state(zone, id)]);
    const { draft, loaded } = draftOf(b);
    setBase({ saved: draft, loadedKey: loaded.loadedKey });
    setTitle(draft.title);
    setSummary(draft.summary);
    setTree(draft.toc);
    setSettings(loaded.settings);
    setNewKey('');
    setShare({ state: s.state, path: viewPath(s.view_url, id) });
    setState('ok');
  };

  const loadOptions = async () => {
    const { options } = await templates.options(zone);
    setOptions(options);
  };

  useEffect(() => {
    load().catch((e) => {
      setState('missing');
      if (!(e instanceof ApiError && e.code === 'E404')) showError(e);
    });
    loadOptions().catch(showError);
  }, [zone, id]);

  if (state === 'missing') return <div class="book-page"><h1>{t.bookNotFound}</h1></div>;
  if (state === 'loading' || !base || !settings || !share) return <div class="boot">{t.loading}</div>;

  const current = (): BookDraft => ({
    title: title.trim(),
    summary,
    toc: tree,
    config_html: writeSettings(settings, base.loadedKey, newKey),
  });
  const changes = changedMembers(base.saved, current());
  const dirty = Object.keys(changes).length > 0;

  /** Saves what changed; false when there was something wrong to show instead. */
  const save = async (): Promise<boolean> => {
    const t0 = current();
    const invalid =
      !t0.title || t0.title.length > MAX_TITLE ? t.bookTitleRule : !subDirValid(settings.subDir) ? t.reposSubDirRule : '';
    setSaveError(invalid);
    if (invalid) return false;
    const members = changedMembers(base.saved, t0);
    if (!Object.keys(members).length) return true;
    setSaving(true);
    setSaveError('');
    try {
      await books.update(zone, id, members);
      await load();
      setSavedOnce(true);
      refreshBookLists();
      return true;
    } catch (e) {
      setSaveError(errorText(e));
      return false;
    } finally {
      setSaving(false);
    }
  };

  const setShared = async (on: boolean) => {
    setSharing(true);
    try {
      await books.update(zone, id, { state: on ? 'read' : 'private' });
      const s = await books.state(zone, id);
      setShare({ state: s.state, path: viewPath(s.view_url, id) });
      refreshBookLists();
    } catch (e) {
      showError(e);
    } finally {
      setSharing(false);
    }
  };

  const edit = (e: toc.TocEdit) => setTree(e.tree);

  const runExport = async (format: ExportFormat) => {
    setExportError('');
    setResult(null);
    if (dirty && !(await save())) return;
    setExporting(format);
    try {
      const out = await books.export(zone, id, format);
      const paths = Object.keys(out.katext_map ?? {});
      const jobs: FormulaJob[] = paths.map((path) => ({ path, status: 'pending' }));
      const r: ExportResult = {
        format,
        saveDir: out.save_dir,
        // What the server holds now: the form, saved just above when it had changed.
        pushed: format === 'Html' && settings.git,
        formulas: jobs,
      };
      setResult({ ...r });
      if (paths.length) {
        const { formulaPng, baseName } = await import('../export/formula-png');
        for (const job of jobs) {
          try {
            const png = await formulaPng(out.katext_map[job.path]!);
            await books.uploadStuff(zone, out.export_name, job.path, png, baseName(job.path));
            job.status = 'ok';
          } catch (e) {
            job.status = 'failed';
            job.message = errorText(e);
          }
          setResult({ ...r, formulas: [...jobs] });
        }
      }
    } catch (e) {
      setExportError(errorText(e));
    } finally {
      setExporting(null);
    }
  };

  const copyTemplates = async () => {
    setTplMessage(null);
    try {
      await templates.copyDefaults(zone);
      setTplMessage({ ok: true, text: t.templatesCopied });
    } catch (e) {
      setTplMessage({ ok: false, text: errorText(e) });
    }
    await loadOptions().catch(showError);
  };

  const set = (s: Partial<PublishSettings>) => setSettings({ ...settings, ...s });
  // The stored choice stays selectable even when its folder is gone.
  const choices = [DEFAULT_TEMPLATE, ...options.filter((o) => o.value !== DEFAULT_TEMPLATE.value)];
  if (!choices.some((o) => o.value === settings.template.value)) choices.push(settings.template);
  const rows = toc.flatten(tree);
  unsaved.current = dirty;
  const formulasDone = result?.formulas.filter((f) => f.status !== 'pending').length ?? 0;

  return (
    <article class="book-page">
      <header class="note-head">
        <a class="back" href={booksHref(zone)} aria-label={t.books}>
          ‹
        </a>
        <input
          class="title"
          aria-label={t.bookTitle}
          placeholder={t.bookTitle}
          maxLength={MAX_TITLE}
          value={title}
          onInput={(e) => setTitle((e.target as HTMLInputElement).value)}
        />
        <span class="save-status" data-status={saving ? 'saving' : dirty ? 'unsaved' : 'saved'}>
          {saving ? t.saving : dirty ? t.unsaved : savedOnce ? t.saved : ''}
        </span>
        <button type="button" class="primary" disabled={saving || !dirty} onClick={() => void save()}>
          {t.save}
        </button>
      </header>
      {saveError && (
        <p class="form-error" role="alert">
          {saveError}
        </p>
      )}
      <SummaryField class="book-summary" value={summary} onInput={setSummary} />

      <section class="book-section share">
        <label class="check">
          <input
            type="checkbox"
            checked={share.state === 'read'}
            disabled={sharing}
            onChange={(e) => void setShared((e.target as HTMLInputElement).checked)}
          />
          {t.share}
        </label>
        {share.state === 'read' ? (
          <a class="view-link" href={share.path} target="_blank" rel="noopener noreferrer" title={t.openView}>
            {share.path}
          </a>
        ) : (
          <span class="muted">{t.shareHint}</span>
        )}
      </section>

      <section class="book-section">
        <div class="section-head">
          <h2>{t.contents}</h2>
          <button
            type="button"
            onClick={(e) => {
              const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
              setNotice('');
              setPicker({ left: r.left, top: r.bottom + 4 });
            }}
          >
            {t.addNote}
          </button>
        </div>
        {notice && <p class="notice">{notice}</p>}
        {!rows.length && <p class="muted">{t.noContents}</p>}
        <ul class="toc-editor" aria-label={t.contents}>
          {rows.map(({ node, path, depth, siblings }) => {
            const last = path[path.length - 1]!;
            return (
              <li key={path.join('.')} class="toc-row" style={`--depth:${depth}`} aria-label={node.title}>
                <span class="toc-title">{node.title || t.untitled}</span>
                <span class="toc-actions" role="group" aria-label={t.entryActions(node.title)}>
                  <button type="button" aria-label={t.moveUp} title={t.moveUp} disabled={last === 0} onClick={() => edit(toc.move(tree, path, -1))}>↑</button>
                  <button type="button" aria-label={t.moveDown} title={t.moveDown} disabled={last === siblings - 1} onClick={() => edit(toc.move(tree, path, 1))}>↓</button>
                  <button type="button" aria-label={t.outdent} title={t.outdent} disabled={depth === 0} onClick={() => edit(toc.outdent(tree, path))}>←</button>
                  <button type="button" aria-label={t.indent} title={t.indent} disabled={last === 0 || depth >= toc.MAX_DEPTH} onClick={() => edit(toc.indent(tree, path))}>→</button>
                  <button type="button" aria-label={t.removeEntry} title={t.removeEntry} onClick={() => edit(toc.remove(tree, path))}>✕</button>
                </span>
              </li>
            );
          })}
        </ul>
        {picker && (
          <NotePicker
            zone={zone}
            exclude=""
            left={picker.left}
            top={picker.top}
            onClose={() => setPicker(null)}
            onPick={(item) => {
              setPicker(null);
              if (toc.contains(tree, item.itemid)) return setNotice(t.alreadyInBook(item.title));
              if (rows.length >= toc.MAX_ENTRIES) return;
              edit(toc.append(tree, { id: item.itemid, title: item.title }));
            }}
          />
        )}
      </section>

      <section class="book-section">
        <h2>{t.exportTitle}</h2>
        <div class="row">
          <button type="button" disabled={!!exporting} onClick={() => void runExport('Html')}>
            {t.exportHtml}
          </button>
          <button type="button" disabled={!!exporting} onClick={() => void runExport('Markdown')}>
            {t.exportMarkdown}
          </button>
          {exporting && <span class="muted">{t.exporting}</span>}
        </div>
        {exportError && (
          <p class="form-error" role="alert">
            {exportError}
          </p>
        )}
        {result && (
          <div class="export-result" data-format={result.format}>
            <p>
              {t.exportSavedTo} <code class="save-dir">{result.saveDir}</code>
            </p>
            {result.pushed && <p class="pushed">{t.pushed}</p>}
            {result.formulas.length > 0 && (
              <>
                <p class="muted">{t.formulaProgress(formulasDone, result.formulas.length)}</p>
                <ul class="formula-jobs">
                  {result.formulas.map((f) => (
                    <li key={f.path} class={f.status} data-status={f.status}>
                      <code>{f.path}</code>{' '}
                      {f.status === 'ok' ? t.formulaOk : f.status === 'failed' ? t.formulaFailed(f.message ?? '') : t.exporting}
                    </li>
                  ))}
                </ul>
              </>
            )}
          </div>
        )}
      </section>

      <section class="book-section settings">
        <h2>{t.settings}</h2>
        <label class="field">
          <span>{t.template}</span>
          <div class="row">
            <select
              aria-label={t.template}
              value={settings.template.value}
              onChange={(e) => {
                const v = (e.target as HTMLSelectElement).value;
                const o = choices.find((c) => c.value === v);
                if (o) set({ template: { text: o.text, value: o.value } });
              }}
            >
              {choices.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.text}
                </option>
              ))}
            </select>
            <button type="button" onClick={() => void copyTemplates()}>
              {t.copyTemplates}
            </button>
          </div>
          {tplMessage && (
            <span class={tplMessage.ok ? 'muted' : 'form-error'} role={tplMessage.ok ? 'status' : 'alert'}>
              {tplMessage.text}
            </span>
          )}
        </label>
        <label class="check">
          <input type="checkbox" checked={settings.git} onChange={(e) => set({ git: (e.target as HTMLInputElement).checked })} />
          {t.pushGit}
        </label>
        <TextField label={t.gitRepos} placeholder={t.gitReposPlaceholder} value={settings.repos} onInput={(v) => set({ repos: v })}>
          {settings.git && !settings.repos.trim() && <span class="notice">{t.gitReposMissing}</span>}
        </TextField>
        <TextField label={t.reposSubDir} placeholder={t.reposSubDirPlaceholder} value={settings.subDir} onInput={(v) => set({ subDir: v })}>
          {!subDirValid(settings.subDir) && <span class="field-error">{t.reposSubDirRule}</span>}
        </TextField>
        <label class="field">
          <span>
            {t.gitKeyLabel} <strong class="key-state">{settings.keySet ? t.gitKeySet : t.gitKeyUnset}</strong>
          </span>
          <textarea
            aria-label={t.gitKey}
            class="git-key"
            rows={3}
            autocomplete="off"
            spellcheck={false}
            placeholder={settings.keySet ? t.gitKeyReplace : t.gitKeyNew}
            value={newKey}
            onInput={(e) => setNewKey((e.target as HTMLTextAreaElement).value)}
          />
          {settings.git && !settings.keySet && !newKey.trim() && <span class="notice">{t.gitKeyMissing}</span>}
        </label>
        <div class="row">
          <button type="button" class="primary" disabled={saving || !dirty} onClick={() => void save()}>
            {t.saveSettings}
          </button>
        </div>
      </section>
    </article>
  );
}

function TextField(p: { label: string; placeholder: string; value: string; onInput: (v: string) => void; children?: ComponentChildren }) {
  return (
    <label class="field">
      <span>{p.label}</span>
      <input aria-label={p.label} placeholder={p.placeholder} value={p.value} onInput={(e) => p.onInput((e.target as HTMLInputElement).value)} />
      {p.children}
    </label>
  );
}

/** Asks before the page is closed or reloaded while `.current` says changes are not saved. */
function useLeaveGuard() {
  const unsaved = useRef(false);
  useEffect(() => {
    const warn = (e: BeforeUnloadEvent) => {
      if (unsaved.current) e.preventDefault();
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, []);
  return unsaved;
}

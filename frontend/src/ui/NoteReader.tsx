// The reader: the server's HTML of the note, made safe to insert and wired up.
import { useEffect, useRef, useState } from 'preact/hooks';
import { notes } from '../api/routes';
import { t } from '../i18n';
import { noteHref, notesHref } from '../router';
import { showError } from './notice';
import { TagBar } from './TagBar';

const DROP_TAGS = 'script,style,iframe,object,embed,link,meta,base,form';

/** The HTML with active content removed and images and note links rewritten. */
export function prepareHtml(html: string, zone: string): DocumentFragment {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  doc.querySelectorAll(DROP_TAGS).forEach((el) => el.remove());
  doc.body.querySelectorAll('*').forEach((el) => {
    for (const a of [...el.attributes]) {
      const v = a.value.trim().toLowerCase();
      if (a.name.startsWith('on') || ((a.name === 'href' || a.name === 'src') && v.startsWith('javascript:'))) {
        el.removeAttribute(a.name);
      }
    }
    el.classList.remove('invisible');
  });
  // Images load from their data-src, by path only: the server may be reached under
  // another host name than the one it writes.
  doc.body.querySelectorAll('img[data-src]').forEach((img) => {
    try {
      const u = new URL(img.getAttribute('data-src')!, location.origin);
      img.setAttribute('src', u.pathname + u.search);
    } catch {
      // leave it without a picture
    }
  });
  doc.body.querySelectorAll('a[href]').forEach((a) => {
    const m = /^(\w{16})\.html$/.exec(a.getAttribute('href')!);
    if (m) a.setAttribute('href', noteHref(zone, m[1], { read: true }));
    else {
      a.setAttribute('target', '_blank');
      a.setAttribute('rel', 'noopener noreferrer');
    }
  });
  const frag = document.createDocumentFragment();
  frag.append(...doc.body.childNodes);
  return frag;
}

export function NoteReader({ zone, id }: { zone: string; id: string }) {
  const [title, setTitle] = useState('');
  const [state, setState] = useState<'loading' | 'ok' | 'missing'>('loading');
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    notes
      .get(zone, id, true)
      .then(async (d) => {
        if (!live || !box.current) return;
        setTitle(d.doc.title);
        box.current.replaceChildren(prepareHtml(d.content_html ?? '', zone));
        setState('ok');
        const formulas = box.current.querySelectorAll<HTMLElement>('.block-formula');
        if (formulas.length) {
          const { renderFormula } = await import('../editor/katex');
          formulas.forEach((el) => renderFormula(el, el.textContent ?? '', true));
        }
      })
      .catch((e) => {
        if (!live) return;
        setState('missing');
        showError(e);
      });
    return () => {
      live = false;
    };
  }, [zone, id]);

  return (
    <article class="reader">
      <header class="note-head">
        <a class="back" href={notesHref(zone)} aria-label={t.backToList}>
          ‹
        </a>
        <h1>{state === 'missing' ? t.noteNotFound : title || t.untitled}</h1>
        <a class="button" href={noteHref(zone, id)}>
          {t.edit}
        </a>
      </header>
      {state === 'ok' && <TagBar zone={zone} noteId={id} />}
      <div class="kivora-content" ref={box} />
    </article>
  );
}

// The application shell: signs in, picks the zone, lays out sidebar, list and note.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { session } from '../api/client';
import { user, zones as zoneApi } from '../api/routes';
import type { Zone } from '../api/types';
import { ensureSignedIn, signOut } from '../auth';
import { t } from '../i18n';
import { booksHref, navigate, notesHref, parseRoute, routeZone, useRoute } from '../router';
import { FolderTree } from './FolderTree';
import { NoteList } from './NoteList';
import { NoteReader } from './NoteReader';
import { clearError, showError, useNotice, useOnline } from './notice';
import { SignIn } from './SignIn';
import type { NoteEditorProps } from './NoteEditor';
import type { BookListProps } from './BookList';
import type { BookEditorProps } from './BookEditor';

const ZONE_KEY = 'kiv.zone';

/** The stored zone if the list holds it, else the default one, else the first. */
export function pickZone(list: Zone[], stored: string | null): Zone | undefined {
  return list.find((z) => z.id === stored) ?? list.find((z) => z.is_default === 1) ?? list[0];
}

type Phase = 'booting' | 'signin' | 'ready';

export function App() {
  const route = useRoute();
  const [phase, setPhase] = useState<Phase>('booting');
  const [zoneList, setZoneList] = useState<Zone[]>([]);
  const [name, setName] = useState('');
  const notice = useNotice();
  const online = useOnline();

  const boot = async () => {
    try {
      if (!(await ensureSignedIn())) {
        setPhase('signin');
        return;
      }
      const [{ zones }, me] = await Promise.all([zoneApi.list(), user.session()]);
      setZoneList(zones);
      setName(me.name ?? me.account);
      setPhase('ready');
    } catch (e) {
      if (!session.token) {
        setPhase('signin');
      }
      showError(e);
    }
  };

  useEffect(() => {
    if (route.name === 'signin') {
      if (phase !== 'signin') setPhase('signin');
      return;
    }
    if (phase !== 'ready') void boot();
  }, [route.name === 'signin']);

  // Without a zone in the route (or one that is not ours), go to the chosen zone.
  useEffect(() => {
    if (phase !== 'ready') return;
    // The address as it is now: it may have changed since this render (a link followed
    // while signing in), and a newer address must not be replaced.
    const routed = routeZone(parseRoute(location.hash)) || null;
    if (routed && zoneList.some((z) => z.id === routed)) {
      localStorage.setItem(ZONE_KEY, routed);
      return;
    }
    const z = pickZone(zoneList, localStorage.getItem(ZONE_KEY));
    if (z) navigate(notesHref(z.id), true);
  }, [phase, route, zoneList]);

  const banner = (
    <>
      {!online && (
        <div class="banner offline" role="status">
          {t.offline}
        </div>
      )}
      {notice && (
        <div class="banner error" role="alert">
          <span class="msg">{notice}</span>
          <button type="button" onClick={clearError}>
            {t.dismiss}
          </button>
        </div>
      )}
    </>
  );

  if (phase === 'signin' || route.name === 'signin') {
    return (
      <>
        {banner}
        <SignIn
          onDone={() => {
            setPhase('booting');
            navigate('#/', true);
            void boot();
          }}
        />
      </>
    );
  }
  if (phase === 'booting') return <div class="boot">{t.loading}</div>;

  const zone = routeZone(route);
  if (!zone || !zoneList.some((z) => z.id === zone)) return <div class="boot">{t.loading}</div>;
  const dir = route.name === 'notes' || route.name === 'note' ? route.dir : '';

  return (
    <div class={`layout ${route.name === 'note' || route.name === 'book' ? 'has-note' : ''}`}>
      {banner}
      <aside class="sidebar">
        <div class="brand">{t.appName}</div>
        <label class="zones">
          <span>{t.zones}</span>
          <select
            aria-label={t.zones}
            value={zone}
            onChange={(e) => navigate(notesHref((e.target as HTMLSelectElement).value))}
          >
            {zoneList.map((z) => (
              <option key={z.id} value={z.id}>
                {z.name}
              </option>
            ))}
          </select>
        </label>
        <FolderTree key={zone} zone={zone} selected={dir} />
        <a class={`books-link ${route.name === 'books' || route.name === 'book' ? 'active' : ''}`} href={booksHref(zone)}>
          {t.books}
        </a>
        <div class="me">
          <span class="who">{t.signedInAs(name)}</span>
          <button type="button" class="link" onClick={signOut}>
            {t.signOut}
          </button>
        </div>
      </aside>
      <section class="list-pane">
        {route.name === 'notes' || route.name === 'note' ? (
          <NoteList
            zone={zone}
            dir={dir}
            q={route.name === 'notes' ? route.q : ''}
            src={route.name === 'notes' ? route.src : ''}
            order={route.name === 'notes' ? route.order : ''}
            active={route.name === 'note' ? route.id : ''}
          />
        ) : (
          <LazyBookList zone={zone} active={route.name === 'book' ? route.id : ''} />
        )}
      </section>
      <main class="note-pane">
        {route.name === 'note' &&
          (route.read ? (
            <NoteReader key={route.id} zone={zone} id={route.id} />
          ) : (
            <LazyEditor key={`${zone}/${route.id}`} zone={zone} id={route.id} isNew={route.isNew} dir={route.dir} />
          ))}
        {route.name === 'book' && <LazyBookEditor key={`${zone}/${route.id}`} zone={zone} id={route.id} />}
      </main>
    </div>
  );
}

// The editor (and Tiptap with it) and the book screens are chunks of their own, loaded
// when first shown.
function lazy<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  return function Lazy(props: P) {
    const [Comp, setComp] = useState(() => loaded);
    useEffect(() => {
      if (Comp) return;
      load()
        .then((c) => {
          loaded = c;
          setComp(() => c);
        })
        .catch(showError);
    }, []);
    return Comp ? <Comp {...props} /> : <div class="boot">{t.loading}</div>;
  };
}

const LazyEditor = lazy<NoteEditorProps>(() => import('./NoteEditor').then((m) => m.NoteEditor));
const LazyBookList = lazy<BookListProps>(() => import('./BookList').then((m) => m.BookList));
const LazyBookEditor = lazy<BookEditorProps>(() => import('./BookEditor').then((m) => m.BookEditor));

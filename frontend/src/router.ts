// Page routes live in the URL fragment: the server answers every other path with the
// application page, so a reload lands here again.
import { useEffect, useMemo, useState } from 'preact/hooks';

export type Route =
  | { name: 'signin' }
  | { name: 'home' }
  | { name: 'notes'; zone: string; dir: string; q: string; src: string; order: string }
  | { name: 'note'; zone: string; id: string; read: boolean; isNew: boolean; dir: string }
  | { name: 'books'; zone: string }
  | { name: 'book'; zone: string; id: string };

export function parseRoute(hash: string): Route {
  const h = hash.replace(/^#/, '');
  const [path, query = ''] = h.split('?', 2) as [string, string?];
  const q = new URLSearchParams(query);
  const seg = path.split('/').filter(Boolean).map(decodeURIComponent);
  if (seg[0] === 'signin') return { name: 'signin' };
  if (seg[0] === 'z' && seg[1]) {
    const zone = seg[1];
    if (seg[2] === 'books') return { name: 'books', zone };
    if (seg[2] === 'book' && seg[3]) return { name: 'book', zone, id: seg[3] };
    if (seg[2] === 'note' && seg[3]) {
      return {
        name: 'note',
        zone,
        id: seg[3],
        read: seg[4] === 'read',
        isNew: q.has('new'),
        dir: q.get('dir') ?? '',
      };
    }
    return {
      name: 'notes',
      zone,
      dir: q.get('dir') ?? '',
      q: q.get('q') ?? '',
      src: q.get('src') ?? '',
      order: q.get('order') ?? '',
    };
  }
  return { name: 'home' };
}

export function href(parts: string[], query: Record<string, string | boolean | undefined> = {}): string {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) {
    if (v === true) p.set(k, '');
    else if (v) p.set(k, v);
  }
  const qs = p.toString().replace(/=(?=&|$)/g, '');
  return `#/${parts.map(encodeURIComponent).join('/')}${qs ? `?${qs}` : ''}`;
}

export const notesHref = (zone: string, f: { dir?: string; q?: string; src?: string; order?: string } = {}) =>
  href(['z', zone, 'notes'], f);
export const noteHref = (zone: string, id: string, o: { read?: boolean; isNew?: boolean; dir?: string } = {}) =>
  href(o.read ? ['z', zone, 'note', id, 'read'] : ['z', zone, 'note', id], { new: o.isNew, dir: o.dir });

export const booksHref = (zone: string) => href(['z', zone, 'books']);
export const bookHref = (zone: string, id: string) => href(['z', zone, 'book', id]);

/** The zone a route names, if any. */
export const routeZone = (r: Route): string => ('zone' in r ? r.zone : '');

export function navigate(to: string, replace = false): void {
  if (location.hash === to) return;
  if (replace) {
    history.replaceState(null, '', to);
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  } else {
    location.hash = to;
  }
}

export function useRoute(): Route {
  const [hash, setHash] = useState(() => location.hash);
  useEffect(() => {
    const on = () => setHash(location.hash);
    window.addEventListener('hashchange', on);
    // Effects run after the first paint: an address changed before the listener was
    // attached (a link followed while the page was still starting) is read here.
    on();
    return () => window.removeEventListener('hashchange', on);
  }, []);
  return useMemo(() => parseRoute(hash), [hash]);
}

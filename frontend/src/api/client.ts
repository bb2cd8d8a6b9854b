// The one way to the JSON API: every call sends the bearer token, reads the envelope and
// returns its body on "ok", else throws ApiError. A refused token (E401) is recovered
// once through the session's re-sign hook, then the call is retried.
import { t } from '../i18n';
import type { Envelope, FieldErrors } from './types';

export class ApiError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly fields?: FieldErrors,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

/** The code of a request that never got an answer (server down, network gone). */
export const OFFLINE = 'OFFLINE';

const TOKEN_KEY = 'kiv.token';
const MODE_KEY = 'kiv.mode';
export type SignInMode = 'local' | 'account';

export const session = {
  get token(): string {
    return localStorage.getItem(TOKEN_KEY) ?? '';
  },
  set token(v: string) {
    if (v) localStorage.setItem(TOKEN_KEY, v);
    else localStorage.removeItem(TOKEN_KEY);
  },
  get mode(): SignInMode {
    return localStorage.getItem(MODE_KEY) === 'account' ? 'account' : 'local';
  },
  set mode(v: SignInMode) {
    localStorage.setItem(MODE_KEY, v);
  },
};

type Recover = () => Promise<boolean>;
let recoverHook: Recover = async () => false;
/** Called on E401; resolves true when a new token is in place and the call may be retried. */
export function onUnauthorized(hook: Recover): void {
  recoverHook = hook;
}

type Listener = (online: boolean) => void;
const connectivity = new Set<Listener>();
export function onConnectivity(l: Listener): () => void {
  connectivity.add(l);
  return () => connectivity.delete(l);
}
export function reportConnectivity(online: boolean): void {
  for (const l of connectivity) l(online);
}

export type Query = Record<string, string | number | boolean | undefined | null>;

export function queryString(q?: Query): string {
  if (!q) return '';
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(q)) {
    if (v === undefined || v === null) continue;
    p.set(k, String(v));
  }
  const s = p.toString();
  return s ? `?${s}` : '';
}

export interface CallOptions {
  method?: 'GET' | 'POST';
  query?: Query;
  body?: unknown;
  /** No E401 recovery (the sign-in calls themselves). */
  noRecover?: boolean;
  signal?: AbortSignal;
}

async function once<T>(path: string, o: CallOptions): Promise<T> {
  const headers: Record<string, string> = {};
  const token = session.token;
  if (token) headers.Authorization = `Bearer ${token}`;
  let body: string | FormData | undefined;
  if (o.body instanceof FormData) {
    // The browser writes the multipart type with its boundary.
    body = o.body;
  } else if (o.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(o.body);
  }
  let res: Response;
  try {
    res = await fetch(`/api${path}${queryString(o.query)}`, {
      method: o.method ?? (o.body !== undefined ? 'POST' : 'GET'),
      headers,
      body,
      signal: o.signal,
    });
  } catch (e) {
    if ((e as Error).name === 'AbortError') throw e;
    reportConnectivity(false);
    throw new ApiError(OFFLINE, (e as Error).message);
  }
  let env: Envelope<T>;
  try {
    env = (await res.json()) as Envelope<T>;
  } catch {
    // Not an envelope: a server without this route answers its application page.
    throw new ApiError(`HTTP${res.status}`, t.badReply(path, res.status));
  }
  if (env.code === 'ok') return env.body as T;
  throw new ApiError(env.code, env.message ?? env.code, env.fields);
}

export async function call<T = void>(path: string, o: CallOptions = {}): Promise<T> {
  try {
    return await once<T>(path, o);
  } catch (e) {
    if (!(e instanceof ApiError) || e.code !== 'E401' || o.noRecover) throw e;
    if (!(await recoverHook())) throw e;
    return once<T>(path, o);
  }
}

/** A multipart post (a file upload) to an API path, read as an envelope like any call. */
export function postForm<T>(path: string, form: FormData): Promise<T> {
  return call<T>(path, { method: 'POST', body: form });
}

/** True when the server answers its liveness route. */
export async function ping(): Promise<boolean> {
  try {
    const r = await fetch('/state/ping', { cache: 'no-store' });
    return r.ok && (await r.text()) === 'PONG';
  } catch {
    return false;
  }
}

// Visible messages: errors the user should see, and the offline state.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, OFFLINE, onConnectivity, ping, reportConnectivity } from '../api/client';
import { t } from '../i18n';

type Listener = (msg: string | null) => void;
const listeners = new Set<Listener>();
let current: string | null = null;

export function showError(e: unknown): void {
  if (e instanceof ApiError && e.code === OFFLINE) return; // the banner tells
  if ((e as Error)?.name === 'AbortError') return;
  const text = e instanceof Error ? e.message : String(e);
  current = `${t.errorPrefix}${text}`;
  for (const l of listeners) l(current);
}

export function clearError(): void {
  current = null;
  for (const l of listeners) l(null);
}

export function useNotice(): string | null {
  const [msg, setMsg] = useState(current);
  useEffect(() => {
    listeners.add(setMsg);
    return () => void listeners.delete(setMsg);
  }, []);
  return msg;
}

const PING_ONLINE_MS = 15_000;
const PING_OFFLINE_MS = 3_000;

/** Offline while the liveness route does not answer; checked now and then, and at once after a failed call. */
export function useOnline(): boolean {
  const [online, setOnline] = useState(true);
  useEffect(() => {
    let timer = 0;
    let stopped = false;
    const check = async () => {
      window.clearTimeout(timer);
      const ok = await ping();
      if (stopped) return;
      setOnline(ok);
      timer = window.setTimeout(check, ok ? PING_ONLINE_MS : PING_OFFLINE_MS);
    };
    const off = onConnectivity((up) => {
      if (!up) {
        setOnline(false);
        window.clearTimeout(timer);
        timer = window.setTimeout(check, PING_OFFLINE_MS);
      }
    });
    timer = window.setTimeout(check, PING_ONLINE_MS);
    const onOnline = () => void check();
    window.addEventListener('online', onOnline);
    return () => {
      stopped = true;
      off();
      window.clearTimeout(timer);
      window.removeEventListener('online', onOnline);
    };
  }, []);
  return online;
}

export { reportConnectivity };

import { useState } from 'preact/hooks';
import { ApiError } from '../api/client';
import type { FieldErrors } from '../api/types';
import { signInAccount, signInLocal } from '../auth';
import { t } from '../i18n';

const chars = (s: string) => [...s].length;

export function SignIn({ onDone }: { onDone: () => void }) {
  const [account, setAccount] = useState('');
  const [password, setPassword] = useState('');
  const [fields, setFields] = useState<Record<string, string>>({});
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const run = async (f: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await f();
      onDone();
    } catch (e) {
      if (e instanceof ApiError && e.fields) setFields(fieldTexts(e.fields));
      else setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: Event) => {
    e.preventDefault();
    const f: Record<string, string> = {};
    const a = chars(account);
    const p = chars(password);
    if (a < 4 || a > 64) f.account = t.accountRule;
    if (p < 3 || p > 64) f.password = t.passwordRule;
    setFields(f);
    if (Object.keys(f).length) return;
    void run(() => signInAccount(account, password));
  };

  return (
    <div class="signin">
      <form class="card" onSubmit={submit} noValidate>
        <h1>{t.signInTitle}</h1>
        <label>
          <span>{t.account}</span>
          <input name="account" autoComplete="username" value={account} onInput={(e) => setAccount((e.target as HTMLInputElement).value)} />
          {fields.account && <small class="field-error">{fields.account}</small>}
        </label>
        <label>
          <span>{t.password}</span>
          <input name="password" type="password" autoComplete="current-password" value={password} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
          {fields.password && <small class="field-error">{fields.password}</small>}
        </label>
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" class="primary" disabled={busy}>
          {t.signIn}
        </button>
        <button type="button" disabled={busy} onClick={() => void run(signInLocal)}>
          {t.signInLocal}
        </button>
      </form>
    </div>
  );
}

export function fieldTexts(fields: FieldErrors): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, errs] of Object.entries(fields)) {
    out[k] = errs.map((e) => e.message ?? e.code).join('；');
  }
  return out;
}

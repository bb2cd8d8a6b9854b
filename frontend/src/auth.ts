// Signing in: the local account silently, or an account and password. The token and
// the mode stay in localStorage; the server forgets sessions after 24 h or a restart,
// and then an E401 re-signs (local) or brings the form back (account).
import { ApiError, onUnauthorized, session } from './api/client';
import { user } from './api/routes';
import { navigate } from './router';

export async function signInLocal(): Promise<void> {
  const { token } = await user.anonymous();
  session.token = token;
  session.mode = 'local';
}

export async function signInAccount(account: string, password: string): Promise<void> {
  const out = await user.login(account, password);
  session.token = out.token;
  session.mode = 'account';
}

export function signOut(): void {
  // The server has no sign-out route: forgetting the token is signing out. The form
  // comes next, not a silent local sign-in.
  session.token = '';
  session.mode = 'account';
  navigate('#/signin');
}

/** True once a usable token is in place; false when the form must be shown. */
export async function ensureSignedIn(): Promise<boolean> {
  if (session.token) {
    try {
      await user.status();
      return true;
    } catch (e) {
      if (!(e instanceof ApiError) || e.code !== 'E401') throw e;
      session.token = '';
    }
  }
  if (session.mode !== 'local') return false;
  await signInLocal();
  return true;
}

onUnauthorized(async () => {
  session.token = '';
  if (session.mode === 'local') {
    try {
      await signInLocal();
      return true;
    } catch {
      // fall through to the form
    }
  }
  navigate('#/signin');
  return false;
});

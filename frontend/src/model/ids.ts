// Note and block ids: exactly 16 characters of [0-9A-Za-z]. That fits every place the
// server reads them (its id validator, the 19-character id columns, book section file
// names) and holds no "@", at which the server splits a block key.
const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
export const ID_LENGTH = 16;

export function newId(): string {
  // 62 * 4 = 248: bytes at or above it are redrawn, so every character is equally likely.
  let out = '';
  const buf = new Uint8Array(32);
  while (out.length < ID_LENGTH) {
    crypto.getRandomValues(buf);
    for (const b of buf) {
      if (b < 248 && out.length < ID_LENGTH) out += ALPHABET[b % 62];
    }
  }
  return out;
}

export function isId(s: unknown): s is string {
  return typeof s === 'string' && /^[0-9A-Za-z]{16}$/.test(s);
}

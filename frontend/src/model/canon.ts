// The comparison form of stored JSON: members sorted by name at every depth. The server
// answers with its members sorted, so only this form tells "unchanged" reliably.
import type { Json } from '../api/types';

export function canon(v: Json | undefined): string {
  return JSON.stringify(sortDeep(v ?? null));
}

function sortDeep(v: Json): Json {
  if (Array.isArray(v)) return v.map(sortDeep);
  if (v !== null && typeof v === 'object') {
    const out: { [k: string]: Json } = {};
    for (const k of Object.keys(v).sort()) out[k] = sortDeep(v[k]);
    return out;
  }
  return v;
}

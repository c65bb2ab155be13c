// The diagnostics log: a ring of the last entries in local storage, a console line and one core
// call per entry. The ring is written a moment after its entries (once for all that came in that
// moment), so that a press logging several steps does not rewrite the whole ring for each of them
// before the screen it opens is drawn; reading it first writes what is waiting.
import { KEYS, readJson, writeKey } from './storage';
import { logDiagnosticToCore } from './commands';

export const DIAGNOSTICS_LIMIT = 250;

export interface DiagnosticEntry {
  action: string;
  at: string;
  data?: Record<string, unknown>;
}

const STORE_DELAY_MS = 250;
let waiting: DiagnosticEntry[] = [];
let storeTimer: ReturnType<typeof setTimeout> | null = null;

function storedRing(): DiagnosticEntry[] {
  const ring = readJson<unknown>(KEYS.diagnostics);
  return Array.isArray(ring) ? (ring as DiagnosticEntry[]) : [];
}

/** Adds the entries waiting to the stored ring. */
function storeWaiting(): void {
  if (storeTimer) clearTimeout(storeTimer);
  storeTimer = null;
  if (waiting.length === 0) return;
  const ring = [...storedRing(), ...waiting];
  waiting = [];
  storeRing(ring.slice(-DIAGNOSTICS_LIMIT));
}

if (typeof window !== 'undefined') window.addEventListener('pagehide', storeWaiting);

export function getDiagnostics(): DiagnosticEntry[] {
  storeWaiting();
  return storedRing();
}

/**
 * Stores the ring; when storage is full, keeps fewer of the oldest entries until it fits, and
 * gives up quietly when even the newest alone does not — every click logs, so a throw here would
 * break every click.
 */
function storeRing(ring: DiagnosticEntry[]): void {
  let kept = ring;
  for (;;) {
    try {
      writeKey(KEYS.diagnostics, JSON.stringify(kept));
      return;
    } catch {
      if (kept.length <= 1) return;
      kept = kept.slice(Math.ceil(kept.length / 2));
    }
  }
}

export function logDiagnostic(action: string, data?: Record<string, unknown>): void {
  const entry: DiagnosticEntry = { action, at: new Date().toISOString() };
  if (data !== undefined) entry.data = data;
  waiting.push(entry);
  storeTimer ??= setTimeout(storeWaiting, STORE_DELAY_MS);
  console.debug('[Tolvex]', action, data ?? {});
  logDiagnosticToCore(entry);
}

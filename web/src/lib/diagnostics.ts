// The diagnostics log: a ring of the last entries in local storage, a console line and one core
// call per entry.
import { KEYS, readJson, writeKey } from './storage';
import { logDiagnosticToCore } from './commands';

export const DIAGNOSTICS_LIMIT = 250;

export interface DiagnosticEntry {
  action: string;
  at: string;
  data?: Record<string, unknown>;
}

export function getDiagnostics(): DiagnosticEntry[] {
  const ring = readJson<unknown>(KEYS.diagnostics);
  return Array.isArray(ring) ? (ring as DiagnosticEntry[]) : [];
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
  const ring = getDiagnostics();
  ring.push(entry);
  storeRing(ring.slice(-DIAGNOSTICS_LIMIT));
  console.debug('[Tolvex]', action, data ?? {});
  logDiagnosticToCore(entry);
}

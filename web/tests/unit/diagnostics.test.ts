import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from './memory-storage';
import { setTransport } from '../../src/lib/bridge';
import { DIAGNOSTICS_LIMIT, getDiagnostics, logDiagnostic } from '../../src/lib/diagnostics';
import { KEYS } from '../../src/lib/storage';

vi.mock('../../src/lib/connectivity', async () => {
  const { readable } = await import('svelte/store');
  return { isOnline: readable(true) };
});

let sent: Array<Record<string, unknown>>;
beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  sent = [];
  setTransport({
    invoke: async (_name, args) => {
      sent.push(args);
      throw 'core down';
    },
  });
});

describe('diagnostics ring', () => {
  it('keeps the last 250 entries, oldest dropped first', () => {
    installStorage();
    for (let i = 0; i < DIAGNOSTICS_LIMIT + 1; i++) logDiagnostic('click', { i });
    const ring = getDiagnostics();
    expect(ring).toHaveLength(DIAGNOSTICS_LIMIT);
    expect(ring[0].data).toEqual({ i: 1 });
    expect(ring.at(-1)!.data).toEqual({ i: 250 });
  });

  it('an entry without data has no data field, in the ring and towards the core', () => {
    installStorage();
    logDiagnostic('navigation.apply');
    expect(getDiagnostics()[0]).not.toHaveProperty('data');
    expect(sent[0]).toEqual({ entry: { action: 'navigation.apply', at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/) } });
  });

  it('an unreadable ring is replaced by a fresh one', () => {
    const s = installStorage();
    s.setItem(KEYS.diagnostics, '{not json');
    logDiagnostic('key', { key: 'a' });
    expect(getDiagnostics().map((e) => e.action)).toEqual(['key']);
  });

  it('a full storage neither throws nor stops the core call', () => {
    const s = installStorage(2000);
    s.setItem('other', 'x'.repeat(1500)); // leaves room for a few entries only
    expect(() => {
      for (let i = 0; i < 50; i++) logDiagnostic('click', { target: 'button.primary "Play Offline"' });
    }).not.toThrow();
    expect(sent).toHaveLength(50);
    expect(getDiagnostics().length).toBeGreaterThan(0);
    installStorage(0);
    expect(() => logDiagnostic('click')).not.toThrow();
  });
});

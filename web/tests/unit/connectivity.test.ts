import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { bustCache, createConnectivityMonitor, type MonitorEnv } from '../../src/lib/connectivity';

class Target {
  listeners = new Map<string, Set<() => void>>();
  visibilityState = 'visible';
  addEventListener(type: string, fn: () => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(fn);
  }
  removeEventListener(type: string, fn: () => void) {
    this.listeners.get(type)?.delete(fn);
  }
  fire(type: string) {
    for (const fn of this.listeners.get(type) ?? []) fn();
  }
  count() {
    return [...this.listeners.values()].reduce((n, s) => n + s.size, 0);
  }
}

type Behaviour = 'answer' | 'fail' | 'hang';

function env(opts: { online?: boolean; connectivity: Behaviour; catalogue: Behaviour }) {
  const win = new Target();
  const doc = new Target();
  const requested: string[] = [];
  const e: MonitorEnv & { win: Target; doc: Target; requested: string[]; flag: { online: boolean } } = {
    win,
    doc,
    requested,
    flag: { online: opts.online ?? true },
    fetch: (url, init) => {
      requested.push(url);
      const how = url.startsWith('http://127.0.0.1:1/gen') ? opts.connectivity : opts.catalogue;
      if (how === 'answer') return Promise.resolve({ status: 0, type: 'opaque' });
      if (how === 'fail') return Promise.reject(new TypeError('Failed to fetch'));
      return new Promise((_, reject) => init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    },
    online: () => e.flag.online,
    config: async () => ({ connectivityCheckUrl: 'http://127.0.0.1:1/generate_204', catalogueProbeUrl: 'http://127.0.0.1:2/v2/tag/game_version' }),
    window: win as unknown as Window,
    document: doc as unknown as MonitorEnv['document'],
    now: () => 1234,
  };
  return e;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

describe('connectivity monitor', () => {
  it.each([
    { name: 'both answer', connectivity: 'answer', catalogue: 'answer', want: true },
    { name: 'only the catalogue answers', connectivity: 'fail', catalogue: 'answer', want: true },
    { name: 'both fail', connectivity: 'fail', catalogue: 'fail', want: false },
  ] as const)('$name → online $want', async ({ connectivity, catalogue, want }) => {
    const e = env({ connectivity, catalogue });
    const values: boolean[] = [];
    const stop = createConnectivityMonitor(e).subscribe((v) => values.push(v));
    await settle();
    expect(values.at(-1)).toBe(want);
    stop();
  });

  it('both hanging is offline after the 4.5 s abort', async () => {
    const e = env({ connectivity: 'hang', catalogue: 'hang' });
    const store = createConnectivityMonitor(e);
    const values: boolean[] = [];
    const stop = store.subscribe((v) => values.push(v));
    await settle();
    expect(values).toEqual([true]);
    await vi.advanceTimersByTimeAsync(4499);
    expect(values.at(-1)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(values.at(-1)).toBe(false);
    stop();
  });

  it('the web view offline flag turns it false without any request', async () => {
    const e = env({ online: false, connectivity: 'answer', catalogue: 'answer' });
    const values: boolean[] = [];
    const stop = createConnectivityMonitor(e).subscribe((v) => values.push(v));
    await settle();
    expect(values.at(-1)).toBe(false);
    expect(e.requested).toEqual([]);
    stop();
  });

  it('probes every 10 s, on online, focus and visibility; offline sets false at once; stop removes all', async () => {
    const e = env({ connectivity: 'answer', catalogue: 'fail' });
    const values: boolean[] = [];
    const stop = createConnectivityMonitor(e).subscribe((v) => values.push(v));
    await settle();
    expect(e.requested).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(e.requested).toHaveLength(4);
    e.win.fire('focus');
    e.doc.fire('visibilitychange');
    e.win.fire('online');
    await settle();
    expect(e.requested).toHaveLength(10);
    e.win.fire('offline');
    expect(values.at(-1)).toBe(false);
    expect(e.win.count() + e.doc.count()).toBe(4);
    stop();
    expect(e.win.count() + e.doc.count()).toBe(0);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(e.requested).toHaveLength(10);
    expect(e.requested[0]).toBe('http://127.0.0.1:1/generate_204?tolvex=1234');
  });

  it('cache-busting appends with ? or &', () => {
    expect(bustCache('http://h/a', 5)).toBe('http://h/a?tolvex=5');
    expect(bustCache('http://h/a?x=1', 5)).toBe('http://h/a?x=1&tolvex=5');
  });
});

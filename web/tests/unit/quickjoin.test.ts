import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from './memory-storage';
import {
  cleanVersion,
  clickVerdict,
  dropIndex,
  formatSize,
  isMismatch,
  kindSupported,
  movePin,
  oneAtATime,
  asListAnswer,
  keepUnchanged,
  pruneTo,
  readSectionOrder,
  runPingPasses,
  sectionOrder,
  togglePin,
  writeCache,
  ROTATING_PASS_PAUSE_MS,
  type PingDeps,
  type QuickJoinItem,
} from '../../src/lib/quickjoin';
import { KEYS } from '../../src/lib/storage';

const ICON = 'data:image/png;base64,AAAA';
const server = (n: number, extra: Partial<QuickJoinItem> = {}): QuickJoinItem => ({
  id: `server:s${n}`,
  kind: 'server',
  name: `S${n}`,
  ipOrFolder: `s${n}.example:25565`,
  ...extra,
});
const world = (n: number, extra: Partial<QuickJoinItem> = {}): QuickJoinItem => ({
  id: `world:w${n}`,
  kind: 'world',
  name: `W${n}`,
  ipOrFolder: `w${n}`,
  ...extra,
});

describe('version labels', () => {
  it.each([
    ['§aPaper 1.20.4', '1.20.4'],
    ['Velocity 3.3.0 (1.8-1.21.4)', '3.3.0-1.21.4'],
    ['1.8 - 1.21', '1.8-1.21'],
    ['&l&c1.20.1', '1.20.1'],
    ['  1.21.4 ', '1.21.4'],
    ['BungeeCord 1.8.x-1.21.x', '1.8-1.21'],
    ['Requires 1.20', '1.20'],
    ['§cMaintenance', null],
    ['', null],
    [null, null],
    // A "§" before a character outside the code set stays, and glues the number into a word.
    ['§z1.19', null],
    ['§z 1.19', '1.19'],
  ])('%j gives %j', (text, label) => {
    expect(cleanVersion(text as string | null)).toBe(label);
  });
});

describe('minimum versions and mismatch', () => {
  it.each([
    ['world', '1.20', true],
    ['world', '1.19.4', false],
    ['world', '2.0', true],
    ['server', '1.6', true],
    ['server', '1.5.2', false],
    ['server', '24w14a', false],
    ['server', '1', false],
  ] as const)('%s on %s supported: %s', (kind, v, ok) => {
    expect(kindSupported(kind, v)).toBe(ok);
  });

  it.each([
    ['1.8-1.21', '1.20.1', false],
    ['1.8-1.21', '1.7.10', true],
    ['1.8-1.21', '1.21.4', true],
    ['1.8-1.21.4', '1.21.4', false],
    ['1.20.4', '1.20.4', false],
    ['1.20.4', '1.20.1', true],
    [null, '1.20.1', false],
    ['1.20.4', '', false],
  ])('label %j with %s selected mismatches: %s', (label, selected, mismatch) => {
    expect(isMismatch(label, selected)).toBe(mismatch);
  });

  it.each([
    { name: 'signed out', signedIn: false, version: '1.20.1', item: server(1), want: { kind: 'sign-in' } },
    { name: 'no version', signedIn: true, version: '', item: server(1), want: { kind: 'toast', text: 'Select a version first' } },
    {
      name: 'old version for a world',
      signedIn: true,
      version: '1.19.4',
      item: world(1, { mcVersion: '1.19.4' }),
      want: { kind: 'toast', text: 'Singleplayer Quick Join requires Minecraft 1.20+' },
    },
    { name: 'server without version', signedIn: true, version: '1.20.1', item: server(1), want: { kind: 'warn', unknown: true, label: null } },
    {
      name: 'suppressed server without version',
      signedIn: true,
      version: '1.20.1',
      item: server(1),
      suppressed: ['server:s1'],
      want: { kind: 'launch' },
    },
    { name: 'world without version', signedIn: true, version: '1.20.1', item: world(1), want: { kind: 'launch' } },
    {
      name: 'range server',
      signedIn: true,
      version: '1.7.10',
      item: server(1),
      versions: { 'server:s1': 'Velocity 3.3.0 (1.8-1.21.4)' },
      want: { kind: 'warn', unknown: false, label: '3.3.0-1.21.4' },
    },
  ])('$name', ({ signedIn, version, item, suppressed = [], versions = {}, want }) => {
    expect(clickVerdict({ item, signedIn, selectedVersion: version, serverVersions: versions, suppressed: new Set(suppressed) })).toEqual(want);
  });
});

describe('section order and pins', () => {
  const items = [server(1, { lastPlayedMs: 100 }), server(2, { lastPlayedMs: 300 }), server(3), server(4, { lastPlayedMs: 200 }), world(1)];

  it.each([
    { name: 'by recency, unknown last in list order', pinned: [], recents: {}, want: [2, 4, 1, 3] },
    { name: 'pins first in pin order', pinned: ['server:s3', 'server:s1'], recents: {}, want: [3, 1, 2, 4] },
    { name: 'local recents beat last played', pinned: [], recents: { 'server:s1': 999 }, want: [1, 2, 4, 3] },
    { name: 'pins of gone items are skipped', pinned: ['server:gone', 'world:w1'], recents: {}, want: [2, 4, 1, 3] },
  ])('$name', ({ pinned, recents, want }) => {
    expect(sectionOrder(items, 'server', pinned, recents as Record<string, number>).map((i) => i.name)).toEqual(want.map((n) => `S${n}`));
  });

  it('pin puts first, unpin removes', () => {
    expect(togglePin(['a'], 'b')).toEqual(['b', 'a']);
    expect(togglePin(['b', 'a'], 'b')).toEqual(['a']);
  });

  const kindOf = (id: string) => (id.startsWith('w') ? 'world' : 'server') as 'world' | 'server';
  it.each([
    { pinned: ['s1', 's2', 's3'], id: 's3', index: 0, want: ['s3', 's1', 's2'] },
    { pinned: ['s1', 's2', 's3'], id: 's1', index: 2, want: ['s2', 's3', 's1'] },
    { pinned: ['s1', 'w1', 's2', 'w2'], id: 's1', index: 1, want: ['w1', 's2', 's1', 'w2'] },
    { pinned: ['w1', 's1', 'w2'], id: 'w2', index: 0, want: ['w2', 'w1', 's1'] },
  ])('moving $id to $index in $pinned', ({ pinned, id, index, want }) => {
    expect(movePin(pinned, id, index, kindOf)).toEqual(want);
  });

  it.each([
    { x: 5, y: 50, want: 0 },
    { x: 150, y: 50, want: 1 },
    { x: 500, y: 50, want: 2 },
    { x: 500, y: 10, want: 0 },
  ])('drop index at ($x, $y)', ({ x, y, want }) => {
    const rects = [
      { cx: 50, cy: 50, height: 80 },
      { cx: 200, cy: 50, height: 80 },
    ];
    expect(dropIndex(rects, x, y)).toBe(want);
  });
});

describe('stored values', () => {
  beforeEach(() => installStorage());

  it.each([
    ['["world","server"]', ['world', 'server']],
    ['["server","world","server"]', ['server', 'world']],
    ['["world","world"]', ['server', 'world']],
    ['nope', ['server', 'world']],
  ])('section order %s', (stored, want) => {
    localStorage.setItem(KEYS.quickjoinSectionOrder, stored);
    expect(readSectionOrder()).toEqual(want);
  });

  it('prunes a cache to the listed ids', () => {
    expect(pruneTo({ a: 1, b: 2, c: 3 }, new Set(['a', 'c', 'z']))).toEqual({ a: 1, c: 3 });
  });

  it('logs a cache write that storage refuses', () => {
    installStorage(10);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(writeCache(KEYS.qjIcons, { 'server:s1': ICON })).toBe(false);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining(KEYS.qjIcons));
    warn.mockRestore();
  });
});

describe('ping passes', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function deps(servers: QuickJoinItem[], cursor: string | null, over: Partial<PingDeps> = {}) {
    const log: string[] = [];
    const pings: Record<string, number> = {};
    let stored = cursor;
    const d: PingDeps = {
      servers,
      needsIcon: (s) => !s.iconBase64,
      lastPing: (a) => pings[a],
      recordPing: (a, at) => (pings[a] = at),
      ping: async (a) => {
        log.push(`ping ${a.split('.')[0]} @${Date.now()}`);
        return { icon: null, version: '1.20.1' };
      },
      onReply: () => undefined,
      readCursor: () => stored,
      writeCursor: (v) => {
        stored = v;
        log.push(`cursor ${v}`);
      },
      sleep: (ms) => new Promise((ok) => setTimeout(ok, ms)),
      now: () => Date.now(),
      online: () => true,
      ...over,
    };
    return { d, log, cursor: () => stored };
  }

  it('rotates from the stored cursor with 20 s between pings, then stores 0', async () => {
    vi.setSystemTime(0);
    const { d, log } = deps([0, 1, 2].map((n) => server(n, { iconBase64: ICON })), '2');
    const run = runPingPasses(d);
    await vi.runAllTimersAsync();
    await run;
    const p = ROTATING_PASS_PAUSE_MS;
    expect(log).toEqual([`ping s2 @0`, 'cursor 2', `ping s0 @${p}`, 'cursor 0', `ping s1 @${2 * p}`, 'cursor 1', 'cursor 0']);
  });

  it('pings icon-less servers first, 900 ms apart, and skips them in the rotating pass', async () => {
    vi.setSystemTime(0);
    const { d, log } = deps([server(0), server(1, { iconBase64: ICON })], 'x');
    const run = runPingPasses(d);
    await vi.runAllTimersAsync();
    await run;
    expect(log).toEqual(['ping s0 @0', 'ping s1 @900', 'cursor 1', 'cursor 0']);
  });

  it.each([
    ['a cursor past the end', '7', ['ping s1 @0', 'cursor 1', 'ping s0 @20000', 'cursor 0', 'cursor 0']],
    ['a negative cursor', '-3', ['ping s0 @0', 'cursor 0', 'ping s1 @20000', 'cursor 1', 'cursor 0']],
  ])('clamps %s', async (_name, cursor, want) => {
    vi.setSystemTime(0);
    const { d, log } = deps([0, 1].map((n) => server(n, { iconBase64: ICON })), cursor);
    const run = runPingPasses(d);
    await vi.runAllTimersAsync();
    await run;
    expect(log).toEqual(want);
  });

  it('a failing ping ends the run and keeps the cursor', async () => {
    vi.setSystemTime(0);
    let n = 0;
    const { d, cursor } = deps([0, 1, 2].map((i) => server(i, { iconBase64: ICON })), '0', {
      ping: async () => {
        if (n++ === 1) throw new Error('No internet connection');
        return {};
      },
    });
    const run = runPingPasses(d);
    await vi.runAllTimersAsync();
    await run;
    expect(cursor()).toBe('0');
    expect(n).toBe(2);
  });

  it('an address pinged within 300 s is skipped', async () => {
    vi.setSystemTime(1_000_000);
    const { d, log } = deps([server(0, { iconBase64: ICON })], '0', { lastPing: () => 1_000_000 - 299_000 });
    await runPingPasses(d);
    expect(log).toEqual(['cursor 0']);
  });
});

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [1024 ** 2 * 9.96, '10.0 MB'],
    [1024 ** 3 * 123.4, '123 GB'],
    [1024 ** 5 * 2, '2048 TB'],
  ])('%d bytes is %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('oneAtATime', () => {
  it('starts no second call while one runs, and a new one after it answered', async () => {
    let calls = 0;
    let answer: (v: number) => void = () => {};
    const list = oneAtATime(
      () =>
        new Promise<number>((ok) => {
          calls += 1;
          answer = ok;
        }),
    );
    const first = list();
    const second = list();
    expect(calls).toBe(1);
    answer(7);
    expect(await first).toBe(7);
    expect(await second).toBe(7);
    void list();
    expect(calls).toBe(2);
  });

  it('lets the next call start after a failed one', async () => {
    let calls = 0;
    const list = oneAtATime(async () => {
      calls += 1;
      if (calls === 1) throw new Error('down');
      return calls;
    });
    await expect(list()).rejects.toThrow('down');
    expect(await list()).toBe(2);
  });
});

describe('the list answer and what the panel draws again', () => {
  it.each([
    ['a plain list (a core without tokens)', [server(1)], { token: null, unchanged: false, ids: ['server:s1'] }],
    ['a new list with its token', { token: 't2', unchanged: false, items: [world(1)] }, { token: 't2', unchanged: false, ids: ['world:w1'] }],
    ['unchanged', { token: 't2', unchanged: true, items: null }, { token: 't2', unchanged: true, ids: [] }],
    ['unchanged without a token is no list of the page', { unchanged: true, items: null }, { token: null, unchanged: false, ids: [] }],
    ['not an answer', 'x', { token: null, unchanged: false, ids: [] }],
  ])('%s', (_name, value, want) => {
    const got = asListAnswer(value);
    expect({ token: got.token, unchanged: got.unchanged, ids: got.items.map((i) => i.id) }).toEqual(want);
  });

  it('keeps the objects of the items that did not change, and the old list when nothing did', () => {
    const old = [server(1, { iconBase64: ICON }), server(2), world(1, { lastPlayedMs: 5 })];
    const copy = old.map((i) => ({ ...i }));
    expect(keepUnchanged(old, copy)).toBe(old);

    const renamed = [copy[0], { ...copy[1], name: 'Renamed' }, copy[2]];
    const got = keepUnchanged(old, renamed);
    expect(got).not.toBe(old);
    expect(got[0]).toBe(old[0]);
    expect(got[1]).toBe(renamed[1]);
    expect(got[2]).toBe(old[2]);

    // The same items in another order, or one more, are a new list of the old objects.
    const moved = keepUnchanged(old, [copy[2], copy[0], copy[1]]);
    expect(moved).not.toBe(old);
    expect(moved).toEqual([old[2], old[0], old[1]]);
    expect(moved[0]).toBe(old[2]);
    expect(keepUnchanged(old, [...copy, server(3)])).toHaveLength(4);
    // A field that only one of the two has is a change.
    expect(keepUnchanged(old, [copy[0], { ...copy[1], mcVersion: '1.20.1' }, copy[2]])[1]).not.toBe(old[1]);
  });
});

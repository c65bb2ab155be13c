import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installStorage, type MemoryStorage } from './memory-storage';
import { setTransport } from '../../src/lib/bridge';
import { KEYS, loaderVersionsKey } from '../../src/lib/storage';
import * as V from '../../src/lib/version-lists';
import { selectedVersion } from '../../src/lib/stores';
import { initVersionChoices } from '../../src/lib/versions';

const online = vi.hoisted(() => ({ value: true }));
vi.mock('../../src/lib/connectivity', async () => {
  const { readable } = await import('svelte/store');
  return { isOnline: readable(true, (set) => set(online.value)) };
});

const row = (id: string, version_type = 'release', installed = false): V.VersionRow => ({ id, version_type, release_time: '', installed });

describe('version comparison for the supported filter', () => {
  it.each([
    { id: '1.20', pass: true },
    { id: '1.20.0', pass: true },
    { id: '1.20.1', pass: true },
    { id: '26.1', pass: true },
    { id: '1.19.4', pass: false },
    { id: '1.9', pass: false },
    { id: '24w34a', pass: false },
    { id: '1.20-pre1', pass: false },
    { id: '1.21.11', pass: true },
  ])('$id → $pass', ({ id, pass }) => {
    expect(V.versionAtLeast(id, '1.20.0')).toBe(pass);
  });
});

describe('built-in loader lists', () => {
  it('Fabric holds the 46 ids from 1.14 to 26.1.2, Forge the 75 ids without the known gaps', () => {
    expect(V.BUILTIN_FABRIC).toHaveLength(46);
    expect(V.BUILTIN_FABRIC.slice(0, 2)).toEqual(['1.14', '1.14.1']);
    expect(V.BUILTIN_FABRIC.at(-1)).toBe('26.1.2');
    expect(V.BUILTIN_FORGE).toHaveLength(75);
    expect(V.BUILTIN_FORGE[0]).toBe('26.1.2');
    for (const gap of ['1.21.2', '1.20.5', '1.17', '1.16', '1.14.1', '1.14']) expect(V.BUILTIN_FORGE).not.toContain(gap);
  });
});

describe('filtering the list shown', () => {
  const rows = [row('26.1'), row('1.21.1'), row('24w34a', 'snapshot'), row('1.20.1'), row('1.20'), row('1.19.4'), row('b1.7.3', 'old_beta')];
  const map = new Map([['fabric', { stable: new Set(['1.21.1', '1.19.4']), all: new Set(['1.21.1', '1.19.4', '24w34a']) }]]);
  it.each([
    { loader: 'vanilla', filter: 'supported', want: ['26.1', '1.21.1', '1.20.1', '1.20'] },
    { loader: 'vanilla', filter: 'release', want: ['26.1', '1.21.1', '1.20.1', '1.20', '1.19.4'] },
    { loader: 'vanilla', filter: 'snapshot', want: ['24w34a'] },
    { loader: 'vanilla', filter: 'all', want: rows.map((r) => r.id) },
    { loader: 'fabric', filter: 'supported', want: ['1.21.1'] },
    { loader: 'fabric', filter: 'release', want: ['1.21.1', '1.19.4'] },
    { loader: 'fabric', filter: 'snapshot', want: ['24w34a'] },
    { loader: 'fabric', filter: 'all', want: ['1.21.1', '24w34a', '1.19.4'] },
    { loader: 'forge', filter: 'all', want: [] },
  ] as const)('$loader / $filter', ({ loader, filter, want }) => {
    expect(V.filterVersions(rows, loader, filter, map).map((r) => r.id)).toEqual(want);
  });

  it.each([
    { text: null, want: 'supported' },
    { text: 'snapshot', want: 'snapshot' },
    { text: 'Snapshots', want: 'supported' },
  ])('stored filter $text → $want', ({ text, want }) => {
    expect(V.readVersionFilter(text)).toBe(want);
  });
});

describe('loading the lists', () => {
  type Call = { name: string; args: Record<string, unknown> };
  let calls: Call[];
  let answers: Record<string, (args: Record<string, unknown>) => unknown>;
  let storage: MemoryStorage;
  let now = 1_000_000_000;

  beforeEach(() => {
    storage = installStorage();
    online.value = true;
    now = 1_000_000_000;
    V.setClock(() => now);
    calls = [];
    answers = {};
    setTransport({
      invoke: async (name, args) => {
        calls.push({ name, args });
        const a = answers[name];
        if (!a) throw `Command ${name} not found`;
        return a(args);
      },
    });
    V.loadVersionCaches();
  });
  afterEach(() => setTransport(null));

  const names = () => calls.map((c) => c.name);
  const seedCache = (versions: V.VersionRow[], age: number) =>
    storage.setItem(KEYS.versionsCache, JSON.stringify({ versions, fetchedAt: now - age }));

  it('a fresh cache asks only for the installed ids, and a version installed meanwhile shows as installed', async () => {
    seedCache([row('1.21.1'), row('1.20.1')], 10_000);
    V.loadVersionCaches();
    answers.cmd_get_installed_versions = () => ['1.20.1'];
    const list = await V.loadVersions();
    expect(names()).toEqual(['cmd_get_installed_versions']);
    expect(list.map((r) => [r.id, r.installed])).toEqual([['1.21.1', false], ['1.20.1', true]]);
    // The cache itself is not rewritten.
    expect(JSON.parse(storage.getItem(KEYS.versionsCache)!).versions[1].installed).toBe(false);
  });

  it('a stale cache is fetched again and rewritten; parallel calls share one fetch', async () => {
    seedCache([row('1.20.1')], 300_000);
    V.loadVersionCaches();
    answers.cmd_get_versions = () => [row('1.21.1', 'release', true), row('1.20.1')];
    const [a, b] = await Promise.all([V.loadVersions(), V.loadVersions()]);
    expect(names()).toEqual(['cmd_get_versions']);
    expect(a).toBe(b);
    expect(get(V.versions).map((r) => r.id)).toEqual(['1.21.1', '1.20.1']);
    expect(JSON.parse(storage.getItem(KEYS.versionsCache)!)).toEqual({ versions: get(V.versions), fetchedAt: now });
  });

  it('a failed fetch keeps a stale cache without an error, and reaches the caller without one', async () => {
    await expect(V.loadVersions()).rejects.toBe('Command cmd_get_versions not found');
    seedCache([row('1.20.1')], 400_000);
    V.loadVersionCaches();
    await expect(V.loadVersions()).resolves.toEqual([row('1.20.1')]);
    // Its installed flags are the core's of now.
    answers.cmd_get_installed_versions = () => ['1.20.1'];
    await expect(V.loadVersions()).resolves.toEqual([row('1.20.1', 'release', true)]);
  });

  it('offline with nothing known asks no version command for the list', async () => {
    online.value = false;
    answers.cmd_get_installed_versions = () => [];
    expect(await V.loadVersions()).toEqual([]);
    expect(names()).toEqual(['cmd_get_installed_versions']);
  });

  it('an unparsable cache counts as none', () => {
    storage.setItem(KEYS.versionsCache, '{not json');
    storage.setItem(loaderVersionsKey('fabric'), JSON.stringify({ stableIds: 'x', allIds: [], fetchedAt: 1 }));
    V.loadVersionCaches();
    expect(get(V.versions)).toEqual([]);
    expect(get(V.loaderVersionsMap).has('fabric')).toBe(false);
  });

  it('a loader fetch fills the sets and the cache; vanilla never asks', async () => {
    answers.cmd_get_loader_versions = () => ({ stable_ids: ['1.21.1'], all_ids: ['1.21.1', '24w34a'] });
    await V.ensureLoaderVersions('vanilla');
    await V.ensureLoaderVersions('fabric');
    expect(calls).toEqual([{ name: 'cmd_get_loader_versions', args: { loader: 'fabric' } }]);
    expect([...get(V.loaderVersionsMap).get('fabric')!.all]).toEqual(['1.21.1', '24w34a']);
    expect(JSON.parse(storage.getItem(loaderVersionsKey('fabric'))!)).toEqual({ stableIds: ['1.21.1'], allIds: ['1.21.1', '24w34a'], fetchedAt: now });
    expect(get(V.loaderVersionsFetching).size).toBe(0);
    // Fresh now: no second call.
    await V.ensureLoaderVersions('fabric');
    expect(calls).toHaveLength(1);
  });

  it('a failed loader fetch: the built-in list without a cache, the stale sets with one, nothing written', async () => {
    await V.ensureLoaderVersions('fabric');
    await V.ensureLoaderVersions('forge');
    expect(get(V.loaderVersionsMap).get('fabric')!.stable.size).toBe(46);
    expect(get(V.loaderVersionsMap).get('forge')!.stable.size).toBe(75);
    expect(storage.getItem(loaderVersionsKey('fabric'))).toBeNull();

    storage.setItem(loaderVersionsKey('fabric'), JSON.stringify({ stableIds: ['1.20.1'], allIds: ['1.20.1'], fetchedAt: now - 301_000 }));
    V.loadVersionCaches();
    const fetching = V.ensureLoaderVersions('fabric');
    // A stale entry is shown at once, so no loading state.
    expect(get(V.loaderVersionsFetching).has('fabric')).toBe(false);
    await fetching;
    expect([...get(V.loaderVersionsMap).get('fabric')!.stable]).toEqual(['1.20.1']);
  });

  it.each([
    { name: 'no lists', answer: {} },
    { name: 'empty lists', answer: { stable_ids: [], all_ids: [] } },
    { name: 'not strings', answer: { stable_ids: [1], all_ids: [1] } },
    { name: 'null', answer: null },
  ])('an answer that is not a release list ($name) falls back to the built-in list and is not cached', async ({ answer }) => {
    answers.cmd_get_loader_versions = () => answer;
    await V.ensureLoaderVersions('forge');
    expect(get(V.loaderVersionsMap).get('forge')!.all.size).toBe(75);
    expect(storage.getItem(loaderVersionsKey('forge'))).toBeNull();
  });

  it('clearing the selected version keeps its stored key', () => {
    initVersionChoices();
    selectedVersion.set('1.21.1');
    selectedVersion.set('');
    expect(storage.getItem(KEYS.selectedVersion)).toBe('1.21.1');
  });
});

// The picker's "Installed" for a loader: Forge's own build must be there too, as its launch needs it.
describe('installed for a loader', () => {
  const ids = ['1.21.1', '1.20.1', '1.20.1-forge-47.2.0', '1.16.5-Forge36.2.39-1.16.5', '1.16.5', '1.20'];
  it.each([
    { id: '1.21.1', loader: 'fabric', installed: true },
    { id: '1.21.1', loader: 'vanilla', installed: true },
    { id: '1.21.1', loader: 'forge', installed: false },
    { id: '1.20.1', loader: 'forge', installed: true },
    { id: '1.16.5', loader: 'forge', installed: true },
    // 1.20.1's Forge build is no Forge of 1.20, nor of a game version that is not there.
    { id: '1.20', loader: 'forge', installed: false },
    { id: '1.19.2', loader: 'fabric', installed: false },
  ])('$id under $loader → $installed', ({ id, loader, installed }) => {
    expect(V.installedForLoader(row(id, 'release', ids.includes(id)), loader, ids)).toBe(installed);
  });
});

// The one list of Minecraft versions and the loader version sets for the whole interface, cached
// in local storage so that the picker opens at once and works offline.
import { get, writable, type Writable } from 'svelte/store';
import { getInstalledVersions, getLoaderVersions, getVersions } from './commands';
import { isOnline } from './connectivity';
import { KEYS, loaderVersionsKey, readJson, readKey, tryWriteKey } from './storage';

export interface VersionRow {
  id: string;
  version_type: string;
  release_time: string;
  installed: boolean;
}

export interface LoaderSets {
  stable: Set<string>;
  all: Set<string>;
}

export type VersionFilter = 'supported' | 'release' | 'snapshot' | 'all';
export const VERSION_FILTERS: readonly VersionFilter[] = ['supported', 'release', 'snapshot', 'all'];
export const SUPPORTED_THRESHOLD = '1.20.0';
export const CACHE_FRESH_MS = 300_000;

// ---- built-in loader lists, for when the core cannot name a loader's versions ----

function series(minor: string, last: number): string[] {
  const out = [minor];
  for (let p = 1; p <= last; p++) out.push(`${minor}.${p}`);
  return out;
}

export const BUILTIN_FABRIC: readonly string[] = [
  ...series('1.14', 4),
  ...series('1.15', 2),
  ...series('1.16', 5),
  ...series('1.17', 1),
  ...series('1.18', 2),
  ...series('1.19', 4),
  ...series('1.20', 6),
  ...series('1.21', 11),
  '26.1',
  '26.1.1',
  '26.1.2',
];

export const BUILTIN_FORGE: readonly string[] = (
  '26.1.2 26.1.1 26.1 1.21.11 1.21.10 1.21.9 1.21.8 1.21.7 1.21.6 1.21.5 1.21.4 1.21.3 1.21.1 1.21 ' +
  '1.20.6 1.20.4 1.20.3 1.20.2 1.20.1 1.20 1.19.4 1.19.3 1.19.2 1.19.1 1.19 1.18.2 1.18.1 1.18 1.17.1 ' +
  '1.16.5 1.16.4 1.16.3 1.16.2 1.16.1 1.15.2 1.15.1 1.15 1.14.4 1.14.3 1.14.2 1.13.2 1.12.2 1.12.1 1.12 ' +
  '1.11.2 1.11 1.10.2 1.10 1.9.4 1.9 1.8.9 1.8.8 1.8 1.7.10 1.7.2 1.6.4 1.6.3 1.6.2 1.6.1 1.5.2 1.5.1 1.5 ' +
  '1.4.7 1.4.6 1.4.5 1.4.4 1.4.3 1.4.2 1.4.1 1.4.0 1.3.2 1.2.5 1.2.4 1.2.3 1.1'
).split(' ');

export function builtinLoaderSets(loader: string): LoaderSets {
  const ids = loader === 'fabric' ? BUILTIN_FABRIC : BUILTIN_FORGE;
  return { stable: new Set(ids), all: new Set(ids) };
}

// ---- pure helpers ----

/**
 * Whether `id` is at least `threshold`, comparing dot-separated numbers from the left (a missing
 * part is 0). A part that is not a number never counts as greater, so the id fails there.
 */
export function versionAtLeast(id: string, threshold: string): boolean {
  const a = id.split('.');
  const b = threshold.split('.');
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = i < a.length ? Number(a[i]) : 0;
    const y = i < b.length ? Number(b[i]) : 0;
    if (Number.isNaN(x) || Number.isNaN(y)) return false;
    if (x > y) return true;
    if (x < y) return false;
  }
  return true;
}

/** The rows the picker shows for a loader and filter, in list order. */
export function filterVersions(
  rows: readonly VersionRow[],
  loader: string,
  filter: VersionFilter,
  map: ReadonlyMap<string, LoaderSets>,
): VersionRow[] {
  if (loader === 'vanilla') {
    switch (filter) {
      case 'supported':
        return rows.filter((r) => r.version_type === 'release' && versionAtLeast(r.id, SUPPORTED_THRESHOLD));
      case 'release':
        return rows.filter((r) => r.version_type === 'release');
      case 'snapshot':
        return rows.filter((r) => r.version_type === 'snapshot');
      default:
        return [...rows];
    }
  }
  const sets = map.get(loader);
  if (!sets) return [];
  switch (filter) {
    case 'supported':
      return rows.filter((r) => r.version_type === 'release' && versionAtLeast(r.id, SUPPORTED_THRESHOLD) && sets.stable.has(r.id));
    case 'release':
      return rows.filter((r) => r.version_type === 'release' && sets.stable.has(r.id));
    case 'snapshot':
      return rows.filter((r) => r.version_type === 'snapshot' && sets.all.has(r.id));
    default:
      return rows.filter((r) => sets.all.has(r.id));
  }
}

export function readVersionFilter(text: string | null): VersionFilter {
  return (VERSION_FILTERS as readonly string[]).includes(text ?? '') ? (text as VersionFilter) : 'supported';
}

function isRow(v: unknown): v is VersionRow {
  const r = v as VersionRow;
  return !!r && typeof r.id === 'string' && typeof r.version_type === 'string';
}

/** Rows of an answer or a cache, keeping only well-formed ones (and their order). */
export function toRows(value: unknown): VersionRow[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRow).map((r) => ({
    id: r.id,
    version_type: r.version_type,
    release_time: typeof r.release_time === 'string' ? r.release_time : '',
    installed: r.installed === true,
  }));
}

export interface VersionsCache {
  versions: VersionRow[];
  fetchedAt: number;
}

export function readVersionsCache(): VersionsCache | null {
  const c = readJson<{ versions?: unknown; fetchedAt?: unknown }>(KEYS.versionsCache);
  if (!c || typeof c !== 'object' || !Array.isArray(c.versions) || typeof c.fetchedAt !== 'number') return null;
  return { versions: toRows(c.versions), fetchedAt: c.fetchedAt };
}

interface LoaderCache {
  sets: LoaderSets;
  fetchedAt: number;
}

function idList(v: unknown): string[] | null {
  return Array.isArray(v) && v.every((x) => typeof x === 'string') ? (v as string[]) : null;
}

export function readLoaderCache(loader: string): LoaderCache | null {
  const c = readJson<{ stableIds?: unknown; allIds?: unknown; fetchedAt?: unknown }>(loaderVersionsKey(loader));
  if (!c || typeof c !== 'object') return null;
  const stable = idList(c.stableIds);
  const all = idList(c.allIds);
  if (!stable || !all || typeof c.fetchedAt !== 'number') return null;
  return { sets: { stable: new Set(stable), all: new Set(all) }, fetchedAt: c.fetchedAt };
}

export const isFresh = (fetchedAt: number, now: number) => now - fetchedAt < CACHE_FRESH_MS;

// ---- stores ----

function initialLoaderMap(): Map<string, LoaderSets> {
  const map = new Map<string, LoaderSets>();
  for (const loader of ['fabric', 'forge']) {
    const c = readLoaderCache(loader);
    if (c) map.set(loader, c.sets);
  }
  return map;
}

export const versions: Writable<VersionRow[]> = writable(readVersionsCache()?.versions ?? []);
export const loaderVersionsMap: Writable<Map<string, LoaderSets>> = writable(initialLoaderMap());
export const loaderVersionsFetching: Writable<Set<string>> = writable(new Set());
export const versionFilter: Writable<VersionFilter> = writable(readVersionFilter(readKey(KEYS.versionFilter)));

export function setVersionFilter(filter: VersionFilter): void {
  versionFilter.set(filter);
  tryWriteKey(KEYS.versionFilter, filter);
}

/** Re-reads the caches (script load does this once; tests call it). */
export function loadVersionCaches(): void {
  versions.set(readVersionsCache()?.versions ?? []);
  loaderVersionsMap.set(initialLoaderMap());
  loaderVersionsFetching.set(new Set());
  versionFilter.set(readVersionFilter(readKey(KEYS.versionFilter)));
  pending = null;
  inFlight.clear();
}

let now = () => Date.now();
/** Tests set the clock. */
export function setClock(clock: () => number): void {
  now = clock;
}

// ---- operations ----

/**
 * The folder names of the versions folder as the core last listed them: besides the game versions,
 * the folders the Forge installer leaves ("1.20.1-forge-47.2.0").
 */
export const installedIds: Writable<readonly string[]> = writable([]);

/**
 * Whether a version counts as installed for a loader: the game version is there and, for Forge, a
 * Forge build of it as well, which the installer names with the game version followed by "-forge"
 * (older ones "-Forge…"). Fabric needs nothing of its own in the versions folder: its loader comes
 * with each launch.
 */
export function installedForLoader(row: VersionRow, loader: string, ids: readonly string[]): boolean {
  if (!row.installed) return false;
  if (loader !== 'forge') return true;
  return ids.some((id) => id.startsWith(row.id) && id.slice(row.id.length).toLowerCase().startsWith('-forge'));
}

export async function refreshInstalledVersions(): Promise<VersionRow[]> {
  try {
    const ids = await getInstalledVersions();
    const list = Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
    installedIds.set(list);
    const installed = new Set(list);
    versions.update((rows) => rows.map((r) => ({ ...r, installed: installed.has(r.id) })));
  } catch {
    /* the installed flags keep their values */
  }
  return get(versions);
}

let pending: Promise<VersionRow[]> | null = null;

export async function loadVersions(): Promise<VersionRow[]> {
  const cache = readVersionsCache();
  if ((cache && isFresh(cache.fetchedAt, now())) || !get(isOnline)) return refreshInstalledVersions();
  if (pending) return pending;
  const fetch = (async () => {
    try {
      const rows = toRows(await getVersions());
      versions.set(rows);
      tryWriteKey(KEYS.versionsCache, JSON.stringify({ versions: rows, fetchedAt: now() }));
      return rows;
    } catch (e) {
      // The stale list stays, with its installed flags read again: they come from this machine.
      if (cache) return refreshInstalledVersions();
      throw e;
    }
  })();
  pending = fetch;
  try {
    return await fetch;
  } finally {
    if (pending === fetch) pending = null;
  }
}

const inFlight = new Set<string>();

function changeSet(store: Writable<Set<string>>, loader: string, add: boolean) {
  store.update((s) => {
    const next = new Set(s);
    if (add) next.add(loader);
    else next.delete(loader);
    return next;
  });
}

export async function ensureLoaderVersions(loader: string): Promise<void> {
  if (loader === 'vanilla' || inFlight.has(loader)) return;
  const cache = readLoaderCache(loader);
  if (cache && isFresh(cache.fetchedAt, now())) return;
  inFlight.add(loader);
  if (!get(loaderVersionsMap).has(loader)) changeSet(loaderVersionsFetching, loader, true);
  try {
    const answer = (await getLoaderVersions(loader)) as { stable_ids?: unknown; all_ids?: unknown } | null;
    const stable = idList(answer?.stable_ids);
    const all = idList(answer?.all_ids);
    // An answer that does not read as a release list (missing lists, or none named at all) is
    // treated like a failed fetch: the built-in list is better than an empty picker.
    if (!stable || !all || all.length === 0) throw new Error('not a release list');
    tryWriteKey(loaderVersionsKey(loader), JSON.stringify({ stableIds: stable, allIds: all, fetchedAt: now() }));
    loaderVersionsMap.update((m) => new Map(m).set(loader, { stable: new Set(stable), all: new Set(all) }));
  } catch {
    if (!cache) loaderVersionsMap.update((m) => new Map(m).set(loader, builtinLoaderSets(loader)));
  } finally {
    inFlight.delete(loader);
    changeSet(loaderVersionsFetching, loader, false);
  }
}

// The quick-join panel's pure rules: version labels, minimum versions, mismatch, the order of a
// section, and the two ping passes over the server list. The panel component owns the timers and
// the screen; everything here is plain data in, plain data out, so it can be tested with tables.
import { writable, type Writable } from 'svelte/store';
import { KEYS, readJson, tryWriteKey } from './storage';
import { logDiagnostic } from './diagnostics';
import { quickJoinRefreshRequested } from './stores';
import { getQuickjoinItems } from './commands';

export interface QuickJoinItem {
  id: string;
  kind: 'world' | 'server';
  name: string;
  ipOrFolder: string;
  iconBase64?: string | null;
  lastPlayedMs?: number | null;
  isHardcore?: boolean | null;
  mcVersion?: string | null;
}

export const LIST_REFRESH_MS = 5_000;
export const PING_SPACING_MS = 300_000;
export const ICON_PASS_PAUSE_MS = 900;
export const ROTATING_PASS_PAUSE_MS = 20_000;
export const DRAG_THRESHOLD_PX = 12;
export const ITEM_WIDTH_PX = 104;

export type SectionKind = 'server' | 'world';
export const DEFAULT_SECTION_ORDER: SectionKind[] = ['server', 'world'];

export function isValidIcon(v: unknown): v is string {
  return typeof v === 'string' && v.startsWith('data:image/') && v.includes(';base64,');
}

/** Keeps the rows that look like quick-join items; the core's list is outside input to the page. */
export function asItems(v: unknown): QuickJoinItem[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (x): x is QuickJoinItem =>
      !!x &&
      typeof x === 'object' &&
      typeof x.id === 'string' &&
      (x.kind === 'world' || x.kind === 'server') &&
      typeof x.name === 'string' &&
      typeof x.ipOrFolder === 'string',
  );
}

/** One answer of the list: its token and its items, or that it is still the list of the token. */
export interface ListAnswer {
  token: string | null;
  unchanged: boolean;
  items: QuickJoinItem[];
}

/** Reads the list's answer: `{token, unchanged, items}`, or a plain list (a core without tokens). */
export function asListAnswer(v: unknown): ListAnswer {
  if (Array.isArray(v)) return { token: null, unchanged: false, items: asItems(v) };
  const o = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  const token = typeof o.token === 'string' && o.token ? o.token : null;
  if (o.unchanged === true && token) return { token, unchanged: true, items: [] };
  return { token, unchanged: false, items: asItems(o.items) };
}

function sameItem(a: QuickJoinItem, b: QuickJoinItem): boolean {
  const x = a as unknown as Record<string, unknown>;
  const y = b as unknown as Record<string, unknown>;
  const keys = new Set([...Object.keys(x), ...Object.keys(y)]);
  for (const k of keys) if (x[k] !== y[k]) return false;
  return true;
}

/**
 * The new list with every item that equals the one of its id in the old list replaced by that old
 * object, or the old list itself when nothing differs: what did not change keeps its object, so the
 * panel draws again only the items that changed, and nothing when the list is the same.
 */
export function keepUnchanged(prev: readonly QuickJoinItem[], next: readonly QuickJoinItem[]): QuickJoinItem[] {
  const byId = new Map(prev.map((i) => [i.id, i]));
  let same = prev.length === next.length;
  const out = next.map((item, n) => {
    const old = byId.get(item.id);
    const kept = old && sameItem(old, item) ? old : item;
    if (kept !== prev[n]) same = false;
    return kept;
  });
  return same ? (prev as QuickJoinItem[]) : out;
}

// ---- version labels ----

const FORMAT_CODE = /[§&][0-9a-fk-or]/gi;
const VERSION_OR_RANGE = /^\d+\.\d+(\.\d+)?(\s*-\s*\d+\.\d+(\.\d+)?)?$/;
const VERSION_TOKEN = /\b\d+\.\d+(?:\.\d+)?\b/g;

/** The short label of a version text a server or world reports, or null when it names none. */
export function cleanVersion(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const plain = text.replace(FORMAT_CODE, '').trim();
  if (!plain) return null;
  if (VERSION_OR_RANGE.test(plain)) return plain.replace(/\s+/g, '').slice(0, 16);
  const tokens = plain.match(VERSION_TOKEN) ?? [];
  if (tokens.length === 0) return null;
  if (tokens.length === 1) return tokens[0];
  return `${tokens[0]}-${tokens[tokens.length - 1]}`;
}

export function versionLabel(item: QuickJoinItem, serverVersions: Record<string, string>): string | null {
  if (item.kind === 'server') return cleanVersion(serverVersions[item.id]) ?? cleanVersion(item.mcVersion);
  return cleanVersion(item.mcVersion);
}

// ---- version checks ----

function majorMinor(id: string): [number, number] | null {
  const parts = id.split('.');
  if (parts.length < 2) return null;
  const major = Number(parts[0]);
  const minor = Number(parts[1]);
  if (!/^\d+$/.test(parts[0]) || !/^\d+$/.test(parts[1]) || !Number.isFinite(major) || !Number.isFinite(minor)) return null;
  return [major, minor];
}

/** Whether quick join of this kind works on the selected version: worlds 1.20+, servers 1.6+. */
export function kindSupported(kind: SectionKind, selectedVersion: string): boolean {
  const mm = majorMinor(selectedVersion);
  if (!mm) return false;
  const need = kind === 'world' ? 20 : 6;
  return mm[0] > 1 || (mm[0] === 1 && mm[1] >= need);
}

export function minimumMessage(kind: SectionKind): string {
  return kind === 'server' ? 'Server Quick Join requires Minecraft 1.6+' : 'Singleplayer Quick Join requires Minecraft 1.20+';
}

function compareDotted(a: string, b: string): number {
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = Number(pa[i] ?? 0);
    const y = Number(pb[i] ?? 0);
    const nx = Number.isFinite(x) ? x : 0;
    const ny = Number.isFinite(y) ? y : 0;
    if (nx !== ny) return nx < ny ? -1 : 1;
  }
  return 0;
}

export function isMismatch(label: string | null, selectedVersion: string): boolean {
  if (!label || !selectedVersion || label === selectedVersion) return false;
  const dash = label.indexOf('-', 1);
  if (dash > 0) {
    const low = label.slice(0, dash);
    const high = label.slice(dash + 1);
    if (/^\d/.test(low) && /^\d/.test(high)) {
      return compareDotted(selectedVersion, low) < 0 || compareDotted(selectedVersion, high) > 0;
    }
  }
  return true;
}

export type ClickVerdict =
  | { kind: 'sign-in' }
  | { kind: 'toast'; text: string }
  | { kind: 'warn'; unknown: boolean; label: string | null }
  | { kind: 'launch' };

/** What a click on an item does, before the launch guard. */
export function clickVerdict(opts: {
  item: QuickJoinItem;
  signedIn: boolean;
  selectedVersion: string;
  serverVersions: Record<string, string>;
  suppressed: ReadonlySet<string>;
}): ClickVerdict {
  const { item, selectedVersion } = opts;
  if (!opts.signedIn) return { kind: 'sign-in' };
  if (!selectedVersion) return { kind: 'toast', text: 'Select a version first' };
  if (!kindSupported(item.kind, selectedVersion)) return { kind: 'toast', text: minimumMessage(item.kind) };
  const label = versionLabel(item, opts.serverVersions);
  const unknown = item.kind === 'server' && label === null;
  if ((unknown || isMismatch(label, selectedVersion)) && !opts.suppressed.has(item.id)) return { kind: 'warn', unknown, label };
  return { kind: 'launch' };
}

// ---- order of a section ----

/** Pinned first in pin order, then by recency (local recent, else last played), newest first. */
export function sectionOrder(
  items: readonly QuickJoinItem[],
  kind: SectionKind,
  pinned: readonly string[],
  recents: Record<string, number>,
): QuickJoinItem[] {
  const ofKind = items.filter((i) => i.kind === kind);
  const byId = new Map(ofKind.map((i) => [i.id, i]));
  const pins = pinned.map((id) => byId.get(id)).filter((i): i is QuickJoinItem => !!i);
  const pinSet = new Set(pins.map((i) => i.id));
  const recency = (i: QuickJoinItem): number | null => {
    const r = recents[i.id];
    if (typeof r === 'number' && Number.isFinite(r)) return r;
    return typeof i.lastPlayedMs === 'number' && Number.isFinite(i.lastPlayedMs) ? i.lastPlayedMs : null;
  };
  const rest = ofKind
    .filter((i) => !pinSet.has(i.id))
    .map((item, index) => ({ item, index, at: recency(item) }))
    .sort((a, b) => {
      if (a.at !== null && b.at !== null && a.at !== b.at) return b.at - a.at;
      if (a.at !== null && b.at === null) return -1;
      if (a.at === null && b.at !== null) return 1;
      return a.index - b.index;
    })
    .map((x) => x.item);
  return [...pins, ...rest];
}

export function togglePin(pinned: readonly string[], id: string): string[] {
  return pinned.includes(id) ? pinned.filter((p) => p !== id) : [id, ...pinned];
}

/**
 * Moves `id` among the pins of its kind so that it lands before the `index`-th other pinned item of
 * that kind (or after the last one), leaving the pins of the other kind where they were.
 */
export function movePin(pinned: readonly string[], id: string, index: number, kindOf: (id: string) => SectionKind | null): string[] {
  const kind = kindOf(id);
  const without = pinned.filter((p) => p !== id);
  const sameKind = without.filter((p) => kindOf(p) === kind);
  if (index < sameKind.length) {
    const at = without.indexOf(sameKind[index]);
    return [...without.slice(0, at), id, ...without.slice(at)];
  }
  if (sameKind.length === 0) return [id, ...without];
  const at = without.indexOf(sameKind[sameKind.length - 1]) + 1;
  return [...without.slice(0, at), id, ...without.slice(at)];
}

export interface SlotRect {
  cx: number;
  cy: number;
  height: number;
}

/** The drop index among the shown pinned items (all but the dragged one) for a pointer position. */
export function dropIndex(rects: readonly SlotRect[], x: number, y: number): number {
  for (let i = 0; i < rects.length; i++) {
    const r = rects[i];
    if (Math.abs(r.cy - y) < r.height / 2) {
      if (r.cx > x) return i;
    } else if (r.cy > y) return i;
  }
  return rects.length;
}

export function readSectionOrder(): SectionKind[] {
  const v = readJson<unknown>(KEYS.quickjoinSectionOrder);
  if (Array.isArray(v) && v.length === 2 && ((v[0] === 'server' && v[1] === 'world') || (v[0] === 'world' && v[1] === 'server')))
    return v as SectionKind[];
  return [...DEFAULT_SECTION_ORDER];
}

export function readIdList(key: string): string[] {
  const v = readJson<unknown>(key);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : [];
}

export function readRecord<T>(key: string, keep: (v: unknown) => v is T): Record<string, T> {
  const v = readJson<unknown>(key);
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out: Record<string, T> = {};
  for (const [k, x] of Object.entries(v)) if (keep(x)) out[k] = x;
  return out;
}

export const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const isString = (v: unknown): v is string => typeof v === 'string';

/**
 * Writes a cache and says so in the diagnostics log when storage refuses: the caches can be rebuilt
 * by pinging again, but a full quota also stops the modules and the queue from being saved, so the
 * refusal must be visible.
 */
export function writeCache(key: string, value: unknown): boolean {
  const ok = tryWriteKey(key, JSON.stringify(value));
  if (!ok) {
    console.warn(`[Tolvex] quick join: local storage refused the cache ${key}`);
    logDiagnostic('quickjoin cache write failed', { key });
  }
  return ok;
}

/** The cache's entries for the given keys only; the rest belong to items that are gone. */
export function pruneTo<T>(cache: Record<string, T>, keep: ReadonlySet<string>): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [k, v] of Object.entries(cache)) if (keep.has(k)) out[k] = v;
  return out;
}

// ---- ping passes ----

export interface PingReply {
  icon: string | null;
  version: string | null;
}

export function asPingReply(v: unknown): PingReply {
  const o = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  return { icon: isValidIcon(o.icon) ? o.icon : null, version: typeof o.version === 'string' && o.version ? o.version : null };
}

export interface PingDeps {
  servers: readonly QuickJoinItem[];
  /** Whether the item still needs an icon (none valid, or its icon failed to display). */
  needsIcon: (item: QuickJoinItem) => boolean;
  lastPing: (address: string) => number | undefined;
  recordPing: (address: string, at: number) => void;
  ping: (address: string) => Promise<unknown>;
  onReply: (item: QuickJoinItem, reply: PingReply) => void;
  readCursor: () => string | null;
  writeCursor: (value: string) => void;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
  online: () => boolean;
}

/**
 * Both passes: first the servers without an icon, then one rotating pass over all servers from the
 * stored cursor. A ping that throws ends the run with the cursor left where it was, so that the next
 * run resumes there.
 */
export async function runPingPasses(d: PingDeps): Promise<void> {
  if (!d.online()) return;
  const due = (s: QuickJoinItem) => {
    const last = d.lastPing(s.ipOrFolder);
    return last === undefined || d.now() - last >= PING_SPACING_MS;
  };
  const once = async (s: QuickJoinItem) => {
    d.recordPing(s.ipOrFolder, d.now());
    d.onReply(s, asPingReply(await d.ping(s.ipOrFolder)));
  };
  try {
    for (const s of d.servers) {
      if (!d.online()) return;
      if (!d.needsIcon(s) || !due(s)) continue;
      await once(s);
      await d.sleep(ICON_PASS_PAUSE_MS);
    }
    const n = d.servers.length;
    if (n === 0) return;
    const stored = Number(d.readCursor() ?? '0');
    const start = Number.isInteger(stored) ? Math.min(Math.max(stored, 0), n - 1) : 0;
    let pinged = false;
    for (let step = 0; step < n; step++) {
      const index = (start + step) % n;
      const s = d.servers[index];
      if (!due(s)) continue;
      if (pinged) await d.sleep(ROTATING_PASS_PAUSE_MS);
      if (!d.online()) return;
      await once(s);
      pinged = true;
      d.writeCursor(String(index));
    }
    d.writeCursor('0');
  } catch {
    // An outright failure (offline, bridge gone) ends the run quietly; the cursor stays.
  }
}

// ---- sizes (shared with the import wizard) ----

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = bytes / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${v >= 10 ? Math.round(v) : v.toFixed(1)} ${units[u]}`;
}

// ---- state kept for the whole interface ----

/** The last item list; it outlives the home dashboard so that coming back shows it at once. */
export const quickJoinItems: Writable<QuickJoinItem[]> = writable([]);
export const quickJoinLoaded: Writable<boolean> = writable(false);
/** The refresh counter's value the panel last answered, kept while the panel is away. */
export const refreshSeen: { value: number | null } = { value: null };
/** The icon cache, read once at start and kept in step with its key. */
export const iconCache: Record<string, string> = readRecord(KEYS.qjIcons, isValidIcon);

/** Server items without a valid icon take the cached one for their id. */
export function fillIcons(items: QuickJoinItem[], cache: Record<string, string>): QuickJoinItem[] {
  return items.map((i) => (i.kind === 'server' && !isValidIcon(i.iconBase64) && cache[i.id] ? { ...i, iconBase64: cache[i.id] } : i));
}

/**
 * Drops the cache entries of items that are no longer listed (ids for icons and versions, addresses
 * for ping times) and writes back the caches that changed; without this they grow without end in the
 * one storage quota the whole interface shares.
 */
export function pruneCaches(items: readonly QuickJoinItem[], serverVersions: Record<string, string>): Record<string, string> {
  const ids = new Set(items.map((i) => i.id));
  const addresses = new Set(items.filter((i) => i.kind === 'server').map((i) => i.ipOrFolder));
  const icons = pruneTo(iconCache, ids);
  if (Object.keys(icons).length !== Object.keys(iconCache).length) {
    for (const k of Object.keys(iconCache)) if (!(k in icons)) delete iconCache[k];
    writeCache(KEYS.qjIcons, iconCache);
  }
  const pings = readRecord(KEYS.qjPing, isNumber);
  const keptPings = pruneTo(pings, addresses);
  if (Object.keys(keptPings).length !== Object.keys(pings).length) writeCache(KEYS.qjPing, keptPings);
  const versions = pruneTo(serverVersions, ids);
  if (Object.keys(versions).length === Object.keys(serverVersions).length) return serverVersions;
  writeCache(KEYS.qjServerVersions, versions);
  return versions;
}

/** Asks the quick-join panel to fetch its list again (after an import, from the settings). */
export function requestQuickJoinRefresh(): void {
  quickJoinRefreshRequested.update((n) => n + 1);
}

/**
 * Wraps a call so that at most one runs at a time: a caller that comes while one is running gets
 * that call's answer instead of starting another. The panel's timer, focus and refresh requests use
 * it for the item list, so a slow core (a list that takes longer than the refresh interval) never
 * has list calls pile up on its threads.
 */
export function oneAtATime<T>(call: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  return () => {
    if (running) return running;
    const started = call().finally(() => {
      running = null;
    });
    running = started;
    return started;
  };
}

/**
 * The token of the list the page holds (`quickJoinItems`), sent with each request so that the core
 * answers "unchanged" instead of the whole list when nothing moved; it outlives the panel with the
 * list.
 */
export const listToken: { value: string | null } = { value: null };

/** The item list's answer, never asked for while an earlier request is still unanswered. */
export const listQuickJoinItems = oneAtATime(async () => asListAnswer(await getQuickjoinItems(listToken.value ?? '')));

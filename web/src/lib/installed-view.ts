// The pure logic of the Installed tab: which rows of the shared listing a layer shows (own and
// inherited), the pending entries of the install queue, the search, the selection bar's state, the
// dependency conflict dialog's groups and the paths of dropped files.
import { activeLayerIndexes, COMPANION_PROJECT_ID, FABRIC_API_PROJECT_ID, type LayerDef, type ModuleDef } from './modules';
import type { InstalledMod } from './stores';

export const BULK_TOGGLE_DELAY_MS = 350;

export interface ModRow extends InstalledMod {
  project_id?: string | null;
  title?: string | null;
  icon_url?: string | null;
  loader?: string | null;
  loaders?: string[] | null;
  version_id?: string | null;
  version_number?: string | null;
}

export interface PendingEntry {
  key: string;
  projectId: string;
  title: string;
  description: string;
  iconUrl: string | null;
  status: 'Installing' | 'Pending' | 'Failed';
  error: string | null;
  desiredEnabled: boolean;
}

export interface DependencyWarning {
  needed_filename: string;
  needed_title: string;
  required_by_filename: string;
  required_by_title: string;
}

const str = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** "project:" + the project id, else "file:" + the file name. */
export function rowKey(row: Pick<ModRow, 'filename' | 'project_id'>): string {
  const p = str(row.project_id);
  return p ? `project:${p}` : `file:${row.filename}`;
}

/** The title, else a name from the file name (two well-known mods by prefix, else without ".jar"). */
export function displayName(row: Pick<ModRow, 'filename' | 'title'>): string {
  const t = str(row.title);
  if (t) return t;
  const lower = row.filename.toLowerCase();
  if (lower.startsWith('fabric-api')) return 'Fabric API';
  if (lower.startsWith('sodium')) return 'Sodium';
  return row.filename.replace(/\.jar$/i, '');
}

/** A row without a loader, of the active loader, or listing it among its loaders. */
export function loaderMatches(row: Pick<ModRow, 'loader' | 'loaders'>, loader: string): boolean {
  const own = str(row.loader);
  if (!own || own === loader) return true;
  return Array.isArray(row.loaders) && row.loaders.includes(loader);
}

/** Whether a layer holds the row: the companion jar always, else by project id or file name. */
export function layerContains(layer: Pick<LayerDef, 'modProjectIds' | 'modFilenames'>, row: ModRow): boolean {
  return layerHolder(layer)(row);
}

/**
 * `layerContains` for one layer and many rows: the layer's references go into sets once, so a
 * listing of hundreds of rows is not compared with hundreds of references row by row.
 */
function layerHolder(layer: Pick<LayerDef, 'modProjectIds' | 'modFilenames'>): (row: ModRow) => boolean {
  const ids = new Set(layer.modProjectIds);
  const files = new Set(layer.modFilenames);
  return (row) => {
    const p = str(row.project_id);
    if (row.filename.toLowerCase().startsWith(COMPANION_PROJECT_ID) || p === COMPANION_PROJECT_ID) return true;
    return (p !== null && ids.has(p)) || files.has(row.filename);
  };
}

/** A Fabric API jar: by its catalogue project, or (a jar brought in by hand) by its file name. */
export const isFabricApiRow = (row: Pick<ModRow, 'filename' | 'project_id'>) =>
  row.project_id === FABRIC_API_PROJECT_ID || row.filename.toLowerCase().startsWith('fabric-api');

const refsFabricApi = (refs: Pick<LayerDef, 'modProjectIds' | 'modFilenames'>) =>
  refs.modProjectIds.includes(FABRIC_API_PROJECT_ID) || refs.modFilenames.some((f) => f.toLowerCase().startsWith('fabric-api'));

/**
 * Whether a launch with the module `m` leaves the companion out for want of the Fabric API, which
 * the companion calls as the game starts: no enabled Fabric API jar among the shown rows (the open
 * layer's own and inherited ones), none referenced by the module's other launched layers, and none
 * in the other enabled modules of `list`. The launch goes by the jars it copies; this goes by the
 * same jars as the screen knows them.
 */
export function companionLeftOut(m: ModuleDef, lists: ViewLists, list: readonly ModuleDef[]): boolean {
  if ([...lists.own, ...lists.inherited].some((r) => r.enabled && isFabricApiRow(r))) return false;
  const shownLayers = new Set(m.layerMode === 'inherit' ? activeLayerIndexes(m) : [m.activeLayerIndex]);
  if (activeLayerIndexes(m).some((i) => !shownLayers.has(i) && m.layers[i] && refsFabricApi(m.layers[i]))) return false;
  return !list.some((o) => o.id !== m.id && o.enabled && refsFabricApi(o));
}

function uniqueByFile(rows: ModRow[]): ModRow[] {
  const seen = new Set<string>();
  return rows.filter((r) => {
    const k = r.filename.toLowerCase();
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

export interface ViewLists {
  own: ModRow[];
  inherited: ModRow[];
}

/** The own rows of the active layer and, in inherit mode, the rows the layers below contain. */
export function viewLists(m: ModuleDef, rows: readonly ModRow[], loader: string): ViewLists {
  const layer = m.layers[m.activeLayerIndex];
  const matching = rows.filter((r) => loaderMatches(r, loader));
  const own = layer ? uniqueByFile(matching.filter(layerHolder(layer))) : [];
  if (m.layerMode !== 'inherit' || !layer) return { own, inherited: [] };
  const below = m.layers.slice(0, m.activeLayerIndex).map(layerHolder);
  const ownFiles = new Set(own.map((r) => r.filename.toLowerCase()));
  const inherited = uniqueByFile(matching.filter((r) => !ownFiles.has(r.filename.toLowerCase()) && below.some((holds) => holds(r))));
  return { own, inherited };
}

// The view lists of a listing and their sorted items, kept with the listing's rows for the module
// and loader they were made for: the Modules screen makes them while the board shows, for the
// listings it asks for ahead, so an open neither filters nor sorts hundreds of rows before its
// first cards. Listings and modules are replaced, never changed in place, so the same objects mean
// the same lists.
const viewsOfRows = new WeakMap<readonly ModRow[], { m: ModuleDef; loader: string; lists: ViewLists }>();
const sortedOfViews = new WeakMap<ViewLists, ShownLists>();

/** `viewLists`, kept for the rows, the module and the loader. */
export function viewListsOf(m: ModuleDef, rows: readonly ModRow[], loader: string): ViewLists {
  const held = viewsOfRows.get(rows);
  if (held && held.m === m && held.loader === loader) return held.lists;
  const lists = viewLists(m, rows, loader);
  viewsOfRows.set(rows, { m, loader, lists });
  return lists;
}

/** `sortedList`, kept for the lists while there are no pending entries. */
export function sortedListOf(lists: ViewLists, pending: readonly PendingEntry[]): ShownLists {
  if (pending.length > 0) return sortedList(lists, pending);
  let sorted = sortedOfViews.get(lists);
  if (!sorted) {
    sorted = sortedList(lists, pending);
    sortedOfViews.set(lists, sorted);
  }
  return sorted;
}

/** Search text as tokens: lower case, split at blanks. */
export function searchTokens(text: string): string[] {
  return text.toLowerCase().split(/\s+/).filter((t) => t !== '');
}

export const passes = (haystack: string, tokens: readonly string[]): boolean => {
  const h = haystack.toLowerCase();
  return tokens.every((t) => h.includes(t));
};

export type ShownItem = { kind: 'row'; row: ModRow; key: string; name: string } | { kind: 'pending'; entry: PendingEntry; key: string; name: string };

// One collator for every comparison: the same order as `localeCompare` without the engine setting
// up the locale's rules again for each of the thousands of comparisons a long list sorts with.
const collator = new Intl.Collator();
const byName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name);

export interface ShownLists {
  main: ShownItem[];
  inherited: ShownItem[];
}

/** The list shown: own rows and pending entries sorted by title, then the inherited rows sorted. */
export function shownList(lists: ViewLists, pending: readonly PendingEntry[], search: string): ShownLists {
  return searchShown(sortedList(lists, pending), search);
}

/** Every row and pending entry in the order shown, before any search. */
export function sortedList(lists: ViewLists, pending: readonly PendingEntry[]): ShownLists {
  const asItem = (row: ModRow): ShownItem => ({ kind: 'row', row, key: rowKey(row), name: displayName(row) });
  const main: ShownItem[] = [
    ...lists.own.map(asItem),
    ...pending.map((entry): ShownItem => ({ kind: 'pending', entry, key: entry.key, name: entry.title })),
  ].sort(byName);
  return { main, inherited: lists.inherited.map(asItem).sort(byName) };
}

/**
 * The items of a sorted list that pass the search, in the same order: the sort is stable, so
 * filtering the sorted list gives what sorting the filtered rows would, without sorting again.
 */
export function searchShown(sorted: ShownLists, search: string): ShownLists {
  const tokens = searchTokens(search);
  if (tokens.length === 0) return sorted;
  const pass = (i: ShownItem) => passes(i.kind === 'row' ? i.name : `${i.entry.title} ${i.entry.description}`, tokens);
  return { main: sorted.main.filter(pass), inherited: sorted.inherited.filter(pass) };
}

export type ToggleState = 'enabled' | 'disabled' | 'mixed';

/** The selection bar's state from the selected rows' and pending entries' states. */
export function selectionState(states: readonly boolean[]): ToggleState {
  if (states.length > 0 && states.every(Boolean)) return 'enabled';
  if (states.every((s) => !s)) return 'disabled';
  return 'mixed';
}

/** The selection after a click on a card (additive with Shift, Ctrl or Cmd). */
export function clickSelection(selected: ReadonlySet<string>, key: string, additive: boolean): Set<string> {
  if (additive) {
    const next = new Set(selected);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return next;
  }
  if (selected.size === 1 && selected.has(key)) return new Set();
  return new Set([key]);
}

export interface WarningGroup {
  title: string;
  requiredBy: string[];
}

/** The warnings grouped by the needed mod's title, groups and requiring titles sorted. */
export function groupWarnings(warnings: readonly DependencyWarning[]): WarningGroup[] {
  const groups = new Map<string, Set<string>>();
  for (const w of warnings) {
    if (!groups.has(w.needed_title)) groups.set(w.needed_title, new Set());
    groups.get(w.needed_title)!.add(w.required_by_title);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([title, by]) => ({ title, requiredBy: [...by].sort((a, b) => a.localeCompare(b)) }));
}

/** The files the dialog acts on: "safely" leaves out what others need, "all" adds those needing them. */
export function conflictTargets(asked: readonly string[], warnings: readonly DependencyWarning[], choice: 'safe' | 'all'): string[] {
  if (choice === 'safe') {
    const needed = new Set(warnings.map((w) => w.needed_filename));
    return asked.filter((f) => !needed.has(f));
  }
  const out = [...asked];
  for (const w of warnings) if (!out.includes(w.required_by_filename)) out.push(w.required_by_filename);
  return out;
}

export function conflictIntro(single: boolean): string {
  return single ? 'This mod is required by other enabled mods:' : 'Some of these mods are required by other enabled mods:';
}

/**
 * A file address of a drop as a path, percent escapes decoded. An address with a drive letter
 * ("file:///C:/mods/a.jar") loses "file:" and its slashes and takes "\\" separators; any other
 * ("file:///home/me/a.jar") is a path of this system and keeps its one leading "/".
 */
export function uriToPath(line: string): string {
  let p = line.trim();
  if (!/^file:/i.test(p)) return p;
  p = p.replace(/^file:\/*/i, '');
  try {
    p = decodeURIComponent(p);
  } catch {
    // a malformed escape keeps the text as it came
  }
  return /^[A-Za-z]:/.test(p) ? p.replaceAll('/', '\\') : `/${p}`;
}

/** The paths of the "text/uri-list" (or "text/plain") data: lines not starting with "#". */
export function uriListPaths(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('#'))
    .map(uriToPath);
}

/** The toast of a local jar the core refused: its file name and the core's words. */
export function couldNotAdd(path: string, error: string): string {
  const file = path.split(/[\\/]/).filter((x) => x !== '').pop() ?? path;
  return `Could not add ${file}: ${error}`;
}

/** The jars to add: trimmed, without repeats, ending in ".jar" in any case. */
export function jarPaths(paths: readonly string[]): string[] {
  const out: string[] = [];
  for (const raw of paths) {
    const p = raw.trim();
    if (p && /\.jar$/i.test(p) && !out.includes(p)) out.push(p);
  }
  return out;
}

export const plural = (n: number) => (n === 1 ? '' : 's');

/**
 * The layer a version change of a row goes to: in inherit mode the lowest layer below the active
 * one that holds it, in multi mode the first selected layer that holds it, else the active layer.
 */
export function versionTargetLayer(m: ModuleDef, row: ModRow, selectedLayers: readonly number[]): number {
  const holds = (i: number) => !!m.layers[i] && layerContains(m.layers[i], row);
  if (m.layerMode === 'inherit') {
    for (let i = 0; i < m.activeLayerIndex; i++) if (holds(i)) return i;
  } else if (m.layerMode === 'multi') {
    const hit = selectedLayers.find(holds);
    if (hit !== undefined) return hit;
  }
  return m.activeLayerIndex;
}

export interface VersionRow {
  id: string;
  version_number: string;
  game_versions: string[];
  filename: string;
  compatible: boolean;
}

/** The installed version among the rows: by version id, else by file name. */
export function isCurrentVersion(v: VersionRow, row: ModRow | null): boolean {
  if (!row) return false;
  const id = str(row.version_id);
  return id ? v.id === id : v.filename === row.filename;
}

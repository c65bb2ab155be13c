// The module and layer model. The core keeps only one pair of mod folders per module layer; every
// other fact about modules (names, icons, order, the switch, the selected layers, the layer mode,
// inheritance and each layer's mod references) lives here, in local storage, one list per game
// version and loader. Every edit replaces the changed module by a new record, publishes the new list
// in `modules` and saves it at once, so the board, the editor and the dashboard always agree.
import { get, writable, type Writable } from 'svelte/store';
import { layerCap } from './settings';
import { MODULES_KEY_PREFIX, modulesKey, modulesUnreadableKey, readKey, removeKey, writeKey } from './storage';

export type LayerMode = 'single' | 'multi' | 'inherit';

export interface LayerDef {
  id: string;
  name: string;
  modProjectIds: string[];
  modFilenames: string[];
  inheritBelow: boolean;
}

export interface ModuleDef {
  id: string;
  name: string;
  icon: string;
  color: string;
  enabled: boolean;
  readonly: boolean;
  modProjectIds: string[];
  modFilenames: string[];
  layers: LayerDef[];
  activeLayerIndex: number;
  activeLayerIndices?: number[];
  layerMode?: LayerMode | string;
}

/** One row of the core's mod listing, as far as the model reads it. */
export interface ListedMod {
  filename: string;
  project_id?: string | null;
  [key: string]: unknown;
}

export interface ModuleRefs {
  modProjectIds: string[];
  modFilenames: string[];
}

export interface LayerRef {
  module_id: string;
  layer_id: string;
}

export const MODULE_NAME_MAX = 48;
export const LAYER_NAME_MAX = 32;
export const COMPANION_PROJECT_ID = 'tolvex-companion';
/** The Fabric API's catalogue project, which the companion needs beside it in the game. */
export const FABRIC_API_PROJECT_ID = 'P7dR8mSH';

/** The module list of the current version and loader. */
export const modules: Writable<ModuleDef[]> = writable([]);

// The key of the last loadModules; none before it, and then nothing is saved.
let currentKey: string | null = null;

// The clock of created ids; tests replace it.
let clock: () => number = () => Date.now();
export function setModulesClock(next: () => number): void {
  clock = next;
}

// ---- storage ----

export function modulesStorageKey(version: string, loader: string): string {
  return modulesKey(version || 'global', loader || 'fabric');
}

export function currentModulesKey(): string | null {
  return currentKey;
}

/**
 * Moves lists of the earlier key form without loader to the ":fabric" key (a value already there
 * wins) and removes the earlier keys. Runs once at script load, before any list is read.
 */
export function migrateModuleKeys(): void {
  const old: string[] = [];
  for (const key of storageKeys()) {
    if (key.startsWith(MODULES_KEY_PREFIX) && !key.slice(MODULES_KEY_PREFIX.length).includes(':')) old.push(key);
  }
  for (const key of old) {
    const value = readKey(key);
    const target = `${key}:fabric`;
    if (value !== null && readKey(target) === null) {
      try {
        writeKey(target, value);
      } catch {
        continue; // storage refused: keep the earlier key rather than lose its list
      }
    }
    removeKey(key);
  }
}

function storageKeys(): string[] {
  const keys: string[] = [];
  try {
    const s = globalThis.localStorage;
    if (!s) return keys;
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) keys.push(k);
    }
  } catch {
    /* storage unavailable: no keys */
  }
  return keys;
}

type ReadOutcome = { kind: 'absent' } | { kind: 'ok'; list: ModuleDef[] } | { kind: 'unreadable' };

function readKeyList(key: string): ReadOutcome {
  const text = readKey(key);
  if (text === null) return { kind: 'absent' };
  try {
    const list = normaliseList(JSON.parse(text));
    return list ? { kind: 'ok', list } : { kind: 'unreadable' };
  } catch {
    return { kind: 'unreadable' };
  }
}

/**
 * Writes a list under a key. A value already stored there that cannot be read is first kept under
 * the "unreadable" key of the same scope, so a list damaged elsewhere is never lost by writing over it.
 */
function storeList(key: string, list: ModuleDef[]): void {
  if (readKeyList(key).kind === 'unreadable') {
    const raw = readKey(key);
    if (raw !== null) writeKey(modulesUnreadableKey(key), raw);
  }
  writeKey(key, JSON.stringify(list));
}

/**
 * Makes (version, loader) the current key, reads and normalises its list, publishes it and writes
 * the normalised list back. An unreadable value gives an empty list and is left as it is.
 */
export function loadModules(version: string, loader: string): ModuleDef[] {
  currentKey = modulesStorageKey(version, loader);
  const read = readKeyList(currentKey);
  const list = read.kind === 'ok' ? read.list : [];
  modules.set(list);
  if (read.kind !== 'unreadable') writeKey(currentKey, JSON.stringify(list));
  return list;
}

/** Another key's list, normalised, without touching the store or the current key. */
export function readModules(version: string, loader: string): ModuleDef[] {
  const read = readKeyList(modulesStorageKey(version, loader));
  return read.kind === 'ok' ? read.list : [];
}

/** Writes a list under (version, loader); the store takes it too when that is the current key. */
export function writeModules(version: string, loader: string, list: ModuleDef[]): void {
  const key = modulesStorageKey(version, loader);
  storeList(key, list);
  if (key === currentKey) modules.set(list);
}

/** Writes a list under the current key; nothing before the first loadModules. */
export function saveModules(list: ModuleDef[]): void {
  if (currentKey === null) return;
  storeList(currentKey, list);
}

/**
 * The versions of `loader` (other than "global" and `exceptVersion`) whose list holds a layer with
 * at least one mod reference, in the order local storage lists its keys.
 */
export function versionsWithSavedMods(loader: string, exceptVersion: string): string[] {
  const suffix = `:${loader || 'fabric'}`;
  const out: string[] = [];
  for (const key of storageKeys()) {
    if (!key.startsWith(MODULES_KEY_PREFIX) || !key.endsWith(suffix)) continue;
    const version = key.slice(MODULES_KEY_PREFIX.length, key.length - suffix.length);
    if (!version || version.includes(':') || version === 'global' || version === exceptVersion) continue;
    const read = readKeyList(key);
    if (read.kind !== 'ok') continue;
    const hasMods = read.list.some((m) => m.layers.some((l) => userRefCount(l) > 0));
    if (hasMods) out.push(version);
  }
  return out;
}

// ---- normalisation ----

const LEGACY_ICONS = new Set(['bolt', 'dust', 'box', 'sword', 'timer', 'wrench', 'spark', 'hand', 'mc:bricks', 'mc:oak_planks']);
const LEGACY_MODULE_ICONS: Record<string, string> = {
  optimization: 'mc:feather',
  redstone: 'mc:redstone',
  building: 'mc:brick',
  pvp: 'mc:diamond_sword',
  speedruns: 'mc:rabbit_foot',
  technical: 'mc:comparator',
  qol: 'mc:book',
  other: 'mc:bundle',
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const integer = (v: unknown): number | undefined => (typeof v === 'number' && Number.isInteger(v) ? v : undefined);

function normaliseLayer(v: unknown, index: number): LayerDef | null {
  if (!isObject(v)) return null;
  return {
    ...v,
    id: typeof v.id === 'string' && v.id !== '' ? v.id : `layer-${index}`,
    name: typeof v.name === 'string' ? v.name : '',
    modProjectIds: strings(v.modProjectIds),
    modFilenames: strings(v.modFilenames),
    inheritBelow: v.inheritBelow === true,
  };
}

/** One stored module made whole; null when it is not a module at all. */
export function normaliseModule(v: unknown): ModuleDef | null {
  if (!isObject(v) || typeof v.id !== 'string') return null;
  if (v.layers !== undefined && v.layers !== null && !Array.isArray(v.layers)) return null;
  const m: ModuleDef = {
    ...(v as Partial<ModuleDef>),
    id: v.id,
    name: typeof v.name === 'string' ? v.name : '',
    icon: typeof v.icon === 'string' ? v.icon : 'box',
    color: typeof v.color === 'string' ? v.color : 'violet',
    enabled: v.enabled === true,
    readonly: v.readonly === true,
    modProjectIds: strings(v.modProjectIds),
    modFilenames: strings(v.modFilenames),
    layers: [],
    activeLayerIndex: 0,
  };
  const storedLayers = Array.isArray(v.layers) ? v.layers : [];
  const storedMode = typeof v.layerMode === 'string' ? v.layerMode : undefined;
  if (storedLayers.length === 0) {
    m.layers = [{ id: 'layer-0', name: 'Default', modProjectIds: [...m.modProjectIds], modFilenames: [...m.modFilenames], inheritBelow: false }];
    m.activeLayerIndex = 0;
    m.activeLayerIndices = [0];
    m.layerMode = storedMode ?? 'single';
  } else {
    const layers: LayerDef[] = [];
    for (let i = 0; i < storedLayers.length; i++) {
      const layer = normaliseLayer(storedLayers[i], i);
      if (!layer) return null;
      layers.push(layer);
    }
    m.layers = layers;
    m.activeLayerIndex = integer(v.activeLayerIndex) ?? 0;
    const stored = Array.isArray(v.activeLayerIndices) ? v.activeLayerIndices.filter((x): x is number => Number.isInteger(x)) : [];
    m.activeLayerIndices = stored.length > 0 ? stored : m.enabled ? [m.activeLayerIndex] : [];
    m.layerMode = storedMode ?? 'single';
  }
  const legacy = LEGACY_MODULE_ICONS[m.id];
  if (legacy && LEGACY_ICONS.has(m.icon)) m.icon = legacy;
  return m;
}

/** A stored list made whole; null when the value is no module list. */
export function normaliseList(value: unknown): ModuleDef[] | null {
  if (!Array.isArray(value)) return null;
  const out: ModuleDef[] = [];
  for (const v of value) {
    const m = normaliseModule(v);
    if (!m) return null;
    out.push(m);
  }
  return out;
}

// ---- resolution ----

const clamp = (n: number, lo: number, hi: number) => Math.min(Math.max(n, lo), hi);

function uniqueInOrder(items: readonly string[]): string[] {
  return [...new Set(items)];
}

/** The references of layer `index` and, while `inheritBelow` holds, of the layers below it. */
export function chainRefs(layers: readonly LayerDef[], index: number): ModuleRefs {
  if (layers.length === 0) return { modProjectIds: [], modFilenames: [] };
  let i = clamp(Number.isInteger(index) ? index : 0, 0, layers.length - 1);
  // Walk down to the lowest layer of the chain, then collect upward so lower layers come first.
  let low = i;
  while (low > 0 && layers[low].inheritBelow) low--;
  const ids: string[] = [];
  const files: string[] = [];
  for (let k = low; k <= i; k++) {
    ids.push(...layers[k].modProjectIds);
    files.push(...layers[k].modFilenames);
  }
  if (low === i) return { modProjectIds: [...layers[i].modProjectIds], modFilenames: [...layers[i].modFilenames] };
  return { modProjectIds: uniqueInOrder(ids), modFilenames: uniqueInOrder(files) };
}

function activeIndex(m: ModuleDef): number {
  if (m.layers.length === 0) return 0;
  return clamp(integer(m.activeLayerIndex) ?? 0, 0, m.layers.length - 1);
}

const modeOf = (m: ModuleDef): string => m.layerMode || 'single';

/** The selected layers: multi mode's stored selection (in range, no repeats), else [active]. */
export function selectedLayerIndexes(m: ModuleDef): number[] {
  const active = activeIndex(m);
  if (modeOf(m) !== 'multi') return [active];
  const stored = m.activeLayerIndices && m.activeLayerIndices.length > 0 ? m.activeLayerIndices : [active];
  return uniqueNumbers(stored.filter((i) => Number.isInteger(i) && i >= 0 && i < m.layers.length));
}

function uniqueNumbers(items: readonly number[]): number[] {
  return [...new Set(items)];
}

export function resolveModuleRefs(m: ModuleDef): ModuleRefs {
  if (modeOf(m) === 'multi') {
    const ids = new Set<string>();
    const files = new Set<string>();
    for (const i of selectedLayerIndexes(m)) {
      m.layers[i].modProjectIds.forEach((x) => ids.add(x));
      m.layers[i].modFilenames.forEach((x) => files.add(x));
    }
    return { modProjectIds: [...ids], modFilenames: [...files] };
  }
  return chainRefs(m.layers, m.activeLayerIndex);
}

/** The layers the module contributes to a launch. */
export function activeLayerIndexes(m: ModuleDef): number[] {
  const mode = modeOf(m);
  if (mode === 'multi') return selectedLayerIndexes(m);
  const active = activeIndex(m);
  if (mode === 'inherit') return Array.from({ length: active + 1 }, (_, i) => i);
  return [active];
}

/** {module_id, layer_id} of every contributed layer of every enabled module, in list order. */
export function enabledLayerRefs(list: readonly ModuleDef[]): LayerRef[] {
  const out: LayerRef[] = [];
  for (const m of list) {
    if (!m.enabled) continue;
    for (const i of activeLayerIndexes(m)) {
      const layer = m.layers[i];
      if (layer && layer.id) out.push({ module_id: m.id, layer_id: layer.id });
    }
  }
  return out;
}

/** The other layers whose mods count in the dependency checks of `layerId`. */
export function dependencyExtraLayerIds(m: ModuleDef, layerId: string): string[] {
  const mode = modeOf(m);
  let indexes: number[];
  if (mode === 'multi') {
    const stored = m.activeLayerIndices && m.activeLayerIndices.length > 0 ? m.activeLayerIndices : [m.activeLayerIndex];
    indexes = stored;
  } else if (mode === 'inherit') {
    indexes = Array.from({ length: (integer(m.activeLayerIndex) ?? 0) + 1 }, (_, i) => i);
  } else {
    return [];
  }
  const ids: string[] = [];
  for (const i of indexes) {
    const layer = m.layers[i];
    if (layer && layer.id !== layerId && !ids.includes(layer.id)) ids.push(layer.id);
  }
  return ids;
}

/** What a launch sends for a list: the enabled modules' references joined without repeats. */
export function launchRefs(list: readonly ModuleDef[]): ModuleRefs & { layerRefs: LayerRef[] } {
  const enabled = list.filter((m) => m.enabled);
  return {
    modProjectIds: uniqueInOrder(enabled.flatMap((m) => m.modProjectIds)),
    modFilenames: uniqueInOrder(enabled.flatMap((m) => m.modFilenames)),
    layerRefs: enabledLayerRefs(enabled),
  };
}

/** The module with its resolved lists recomputed (the invariant of every layer edit). */
export function withResolved(m: ModuleDef): ModuleDef {
  const refs = resolveModuleRefs(m);
  return { ...m, modProjectIds: refs.modProjectIds, modFilenames: refs.modFilenames };
}

// ---- editing ----

function publish(list: ModuleDef[]): void {
  modules.set(list);
  saveModules(list);
}

/** Replaces module `id` by `fn` of it; an unknown id, or `fn` answering null, changes nothing. */
function edit(id: string, fn: (m: ModuleDef) => ModuleDef | null): ModuleDef | null {
  const list = get(modules);
  const at = list.findIndex((m) => m.id === id);
  if (at < 0) return null;
  const next = fn(list[at]);
  if (!next) return null;
  const copy = [...list];
  copy[at] = next;
  publish(copy);
  return next;
}

const inRange = (m: ModuleDef, index: number) => Number.isInteger(index) && index >= 0 && index < m.layers.length;

/** A fresh id: `make(t)` for t = start, start + 1, ... until it is not taken. */
function freeId(taken: ReadonlySet<string>, start: number, make: (t: number) => string): [string, number] {
  let t = start;
  while (taken.has(make(t))) t++;
  return [make(t), t];
}

export function createModule(): ModuleDef {
  const list = get(modules);
  const [id, t] = freeId(new Set(list.map((m) => m.id)), clock(), (n) => `custom-${n}`);
  const m = blankModule(id, t, '');
  publish([...list, m]);
  return m;
}

/** A new, disabled module with one empty layer "Default" whose id carries the stamp. */
export function blankModule(id: string, stamp: number, name: string): ModuleDef {
  return {
    id,
    name,
    icon: 'mc:bundle',
    color: 'violet',
    enabled: false,
    readonly: false,
    modProjectIds: [],
    modFilenames: [],
    layers: [{ id: `layer-${stamp}-0`, name: 'Default', modProjectIds: [], modFilenames: [], inheritBelow: false }],
    activeLayerIndex: 0,
  };
}

export function deleteModule(id: string): void {
  const list = get(modules);
  if (!list.some((m) => m.id === id)) return;
  publish(list.filter((m) => m.id !== id));
}

export function renameModule(id: string, name: string): void {
  edit(id, (m) => ({ ...m, name: name.trim().slice(0, MODULE_NAME_MAX) }));
}

export function setModuleIcon(id: string, icon: string): void {
  edit(id, (m) => ({ ...m, icon }));
}

export function moveModule(id: string, index: number): void {
  const list = get(modules);
  const from = list.findIndex((m) => m.id === id);
  if (from < 0) return;
  const t = clamp(Math.trunc(index), 0, list.length);
  const rest = list.filter((_, i) => i !== from);
  const at = clamp(from < t ? t - 1 : t, 0, rest.length);
  rest.splice(at, 0, list[from]);
  publish(rest);
}

/** The slot index among the other modules, as moveModule's index for the module at `from`. */
export function moveIndexForSlot(from: number, slot: number): number {
  return from <= slot ? slot + 1 : slot;
}

export function toggleModule(id: string): void {
  edit(id, (m) => {
    if (m.enabled) return { ...m, enabled: false };
    const active = m.layers.length === 0 ? 0 : clamp(integer(m.activeLayerIndex) ?? 0, 0, m.layers.length - 1);
    const stored = m.activeLayerIndices && m.activeLayerIndices.length > 0 ? m.activeLayerIndices : [active];
    let selection = stored.filter((i) => inRange(m, i));
    if (selection.length === 0) selection = [active];
    return withResolved({ ...m, enabled: true, activeLayerIndex: active, activeLayerIndices: selection });
  });
}

export function addLayer(id: string, name: string): void {
  edit(id, (m) => {
    if (m.layers.length >= layerCap()) return null;
    const [layerId] = freeId(new Set(m.layers.map((l) => l.id)), clock(), (n) => `layer-${n}`);
    const layer: LayerDef = {
      id: layerId,
      name: name.trim() || `Layer ${m.layers.length + 1}`,
      modProjectIds: [],
      modFilenames: [],
      inheritBelow: true,
    };
    return { ...m, layers: [...m.layers, layer] };
  });
}

export function deleteLayer(id: string, index: number): void {
  edit(id, (m) => {
    if (m.layers.length <= 1 || !inRange(m, index)) return null;
    const layers = m.layers.filter((_, i) => i !== index);
    const active = Math.min(integer(m.activeLayerIndex) ?? 0, layers.length - 1);
    return withResolved({ ...m, layers, activeLayerIndex: active, activeLayerIndices: [active] });
  });
}

export function renameLayer(id: string, index: number, name: string): void {
  edit(id, (m) => {
    if (!inRange(m, index)) return null;
    const text = name.trim().slice(0, LAYER_NAME_MAX);
    if (!text) return null;
    const layers = m.layers.map((l, i) => (i === index ? { ...l, name: text } : l));
    return { ...m, layers };
  });
}

/** The module after a press on layer `index` (pure; see pressLayer). */
export function pressedModule(m: ModuleDef, index: number): ModuleDef | null {
  if (!inRange(m, index)) return null;
  const mode = modeOf(m);
  const s = new Set<number>(m.enabled && m.activeLayerIndices && m.activeLayerIndices.length > 0 ? m.activeLayerIndices : []);
  if (mode === 'multi') {
    if (s.has(index)) s.delete(index);
    else s.add(index);
  } else if (m.enabled && m.activeLayerIndex === index) {
    s.clear();
  } else {
    s.clear();
    s.add(index);
  }
  const selection = [...s].sort((a, b) => a - b);
  return withResolved({ ...m, activeLayerIndices: selection, enabled: selection.length > 0, activeLayerIndex: index });
}

export function pressLayer(id: string, index: number): void {
  edit(id, (m) => pressedModule(m, index));
}

/** What a layer press changes: whether the module is on, and which layers are active. */
export type LayerSelection = Pick<ModuleDef, 'enabled' | 'activeLayerIndex' | 'activeLayerIndices'>;

export function layerSelection(m: ModuleDef): LayerSelection {
  return { enabled: m.enabled, activeLayerIndex: m.activeLayerIndex, activeLayerIndices: m.activeLayerIndices ? [...m.activeLayerIndices] : undefined };
}

/**
 * Puts back a selection taken before a press, so that a press which turns out to be the first half
 * of a double press (a rename) leaves the module as it was. Indexes no longer in range change nothing.
 */
export function restoreLayerSelection(id: string, before: LayerSelection): void {
  edit(id, (m) => {
    const indexes = before.activeLayerIndices ?? [before.activeLayerIndex];
    if (!inRange(m, before.activeLayerIndex) || !indexes.every((i) => inRange(m, i))) return null;
    return withResolved({ ...m, ...before, activeLayerIndices: before.activeLayerIndices ? [...before.activeLayerIndices] : undefined });
  });
}

export function setLayerMode(id: string, mode: LayerMode): void {
  edit(id, (m) => {
    const layers = m.layers.map((l, i) => ({ ...l, inheritBelow: mode === 'inherit' && i > 0 }));
    const stored = m.activeLayerIndices && m.activeLayerIndices.length > 0 ? m.activeLayerIndices : [m.activeLayerIndex];
    const selection = mode === 'multi' ? [...stored] : [m.activeLayerIndex];
    return withResolved({ ...m, layerMode: mode, layers, activeLayerIndices: selection });
  });
}

/** Where layer k ends up when the layer at `from` moves to `to`. */
export function layerIndexAfterMove(k: number, from: number, to: number): number {
  if (k === from) return to;
  if (from < k && k <= to) return k - 1;
  if (from > k && k >= to) return k + 1;
  return k;
}

export function moveLayer(id: string, from: number, to: number): void {
  edit(id, (m) => {
    if (!inRange(m, from) || !inRange(m, to)) return null;
    const map = (k: number) => layerIndexAfterMove(k, from, to);
    const active = map(m.activeLayerIndex);
    const stored = m.activeLayerIndices ?? [m.activeLayerIndex];
    const selection = uniqueNumbers(stored.map(map)).sort((a, b) => a - b);
    const layers = [...m.layers];
    const [moved] = layers.splice(from, 1);
    layers.splice(to, 0, moved);
    const inherit = modeOf(m) === 'inherit';
    const flagged = layers.map((l, i) => ({ ...l, inheritBelow: inherit && i > 0 }));
    return withResolved({ ...m, layers: flagged, activeLayerIndex: active, activeLayerIndices: selection });
  });
}

/** The module with a reference added to layer `layerIndex` (kept within the layers); null without layers. */
function withModRef(m: ModuleDef, layerIndex: number, projectId: string | null, filename: string | null): ModuleDef | null {
  if (m.layers.length === 0) return null;
  const at = clamp(Number.isInteger(layerIndex) ? layerIndex : 0, 0, m.layers.length - 1);
  const layers = m.layers.map((l, i) => {
    if (i !== at) return l;
    if (projectId) return l.modProjectIds.includes(projectId) ? l : { ...l, modProjectIds: [...l.modProjectIds, projectId] };
    if (filename) return l.modFilenames.includes(filename) ? l : { ...l, modFilenames: [...l.modFilenames, filename] };
    return l;
  });
  return withResolved({ ...m, layers });
}

export function addModRef(id: string, layerIndex: number, projectId: string | null, filename: string | null): void {
  edit(id, (m) => withModRef(m, layerIndex, projectId, filename));
}

/**
 * `addModRef` in the list of (version, loader): the current list through the store, another one
 * straight in local storage (a queued install of one version can end while another is selected).
 */
export function addModRefIn(version: string, loader: string, id: string, layerIndex: number, projectId: string | null, filename: string | null): void {
  if (modulesStorageKey(version, loader) === currentKey) return addModRef(id, layerIndex, projectId, filename);
  const list = readModules(version, loader);
  const at = list.findIndex((m) => m.id === id);
  const next = at < 0 ? null : withModRef(list[at], layerIndex, projectId, filename);
  if (!next) return;
  const copy = [...list];
  copy[at] = next;
  writeModules(version, loader, copy);
}

export function removeModRef(id: string, projectId: string | null, filename: string | null): void {
  edit(id, (m) => {
    const layers = m.layers.map((l) => {
      if (projectId) return { ...l, modProjectIds: l.modProjectIds.filter((x) => x !== projectId) };
      if (filename) return { ...l, modFilenames: l.modFilenames.filter((x) => x !== filename) };
      return l;
    });
    return withResolved({ ...m, layers });
  });
}

export function addFileRef(id: string, filename: string): void {
  edit(id, (m) => {
    const at = m.activeLayerIndex;
    if (!inRange(m, at)) return null;
    const layers = m.layers.map((l, i) =>
      i === at && !l.modFilenames.includes(filename) ? { ...l, modFilenames: [...l.modFilenames, filename] } : l,
    );
    return withResolved({ ...m, layers });
  });
}

/** Whether a file name is the launcher's companion jar, which no module owns as the user's mod. */
export const isCompanionFilename = (name: string) => {
  const lower = name.toLowerCase();
  return lower.startsWith(COMPANION_PROJECT_ID) && lower.endsWith('.jar');
};

export const isCompanion = (row: ListedMod) => row.project_id === COMPANION_PROJECT_ID || isCompanionFilename(row.filename);

/** The user's own references of a layer: everything but the companion's. */
export function userRefCount(layer: Pick<LayerDef, 'modProjectIds' | 'modFilenames'>): number {
  return (
    layer.modProjectIds.filter((id) => id !== COMPANION_PROJECT_ID).length + layer.modFilenames.filter((f) => !isCompanionFilename(f)).length
  );
}

/** The module after pruning layer `layerIndex` to what its folder lists (pure; see pruneLayerRefs). */
export function prunedModule(m: ModuleDef, rows: readonly ListedMod[], layerIndex?: number | null): ModuleDef {
  const p = new Set(rows.map((r) => r.project_id).filter((x): x is string => typeof x === 'string' && x !== ''));
  const f = new Set(rows.map((r) => r.filename));
  const at = layerIndex ?? m.activeLayerIndex;
  let changed = false;
  let layers = m.layers.map((l, i) => {
    if (i !== at) return l;
    const ids = l.modProjectIds.filter((x) => p.has(x));
    const files = l.modFilenames.filter((x) => f.has(x));
    for (const row of rows) {
      if (isCompanion(row) && !ids.includes(COMPANION_PROJECT_ID) && !files.includes(row.filename)) files.push(row.filename);
    }
    if (ids.length === l.modProjectIds.length && files.length === l.modFilenames.length && files.every((x, k) => x === l.modFilenames[k]))
      return l;
    changed = true;
    return { ...l, modProjectIds: ids, modFilenames: files };
  });
  if (modeOf(m) === 'inherit' && layers.length > 1) {
    const seenIds = new Set<string>();
    const seenFiles = new Set<string>();
    layers = layers.map((l) => {
      const ids = l.modProjectIds.filter((x) => !seenIds.has(x));
      const files = l.modFilenames.filter((x) => !seenFiles.has(x));
      l.modProjectIds.forEach((x) => seenIds.add(x));
      l.modFilenames.forEach((x) => seenFiles.add(x));
      if (ids.length === l.modProjectIds.length && files.length === l.modFilenames.length) return l;
      changed = true;
      return { ...l, modProjectIds: ids, modFilenames: files };
    });
  }
  return changed ? withResolved({ ...m, layers }) : m;
}

export function pruneLayerRefs(id: string, installedMods: readonly ListedMod[], layerIndex?: number | null): void {
  edit(id, (m) => {
    const next = prunedModule(m, installedMods, layerIndex);
    return next === m ? null : next;
  });
}

/** The module of the current list with that id. */
export function findModule(id: string | null): ModuleDef | null {
  if (!id) return null;
  return get(modules).find((m) => m.id === id) ?? null;
}

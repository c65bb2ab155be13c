// Backups: the module definitions of every version and loader with the catalogue identity of each
// mod, in one small JSON file, and restoring them by downloading each mod again. A backup may come
// from someone else, so a file is checked whole before anything is stored: every member's type,
// version keys that are plain names only (others are left out), and module icons limited to the
// game-item and symbol icons (a web address or a path of the sharer's disk becomes the default).
import { get } from 'svelte/store';
import { errorText } from './bridge';
import { appVersion, downloadModExact, getMods, readTextFile, setModEnabled, writeTextFile } from './commands';
import {
  COMPANION_PROJECT_ID,
  LAYER_NAME_MAX,
  MODULE_NAME_MAX,
  isCompanion,
  readModules,
  versionsWithSavedMods,
  withResolved,
  writeModules,
  type LayerMode,
  type ModuleDef,
} from './modules';
import { setUiScale, setUnlimitedLayers, uiScale, unlimitedLayers } from './settings';

export const BACKUP_FORMAT = 2;
export const NOT_A_BACKUP = "This doesn't look like a Tolvex backup file.";
export const DEFAULT_IMPORT_ICON = 'mc:bundle';
export const BACKUP_FILTER = { name: 'Tolvex Backup', extensions: ['json'] };

export interface BackupMod {
  projectId: string;
  versionId: string;
  loader: string;
  enabled: boolean;
}
export interface BackupLayer {
  name: string;
  inheritBelow: boolean;
  mods: BackupMod[];
}
export interface BackupModule {
  name: string;
  icon: string;
  color: string;
  loader: string;
  layerMode: LayerMode;
  layers: BackupLayer[];
}
export interface BackupSettings {
  uiScale: number;
  unlimitedLayers: boolean;
}
export interface Backup {
  tolvexBackupVersion: number;
  exportedAt: string;
  appVersion: string;
  versions: Record<string, BackupModule[]>;
  skippedLocalMods: number;
  settings?: BackupSettings;
}

export type ExportScope = { kind: 'all' } | { kind: 'specific'; versionId: string; loader: string; moduleIds: string[] };
export type Decision = 'new' | 'overwrite' | 'skip';
export type Decisions = Record<string, Decision>;

export interface NameConflict {
  versionId: string;
  loader: string;
  moduleIndex: number;
  incomingName: string;
  existingModuleId: string;
}
export interface ImportProgress {
  moduleName: string;
  moduleIndex: number;
  totalModules: number;
  modIndex: number;
  totalMods: number;
}
export interface ImportResult {
  modulesImported: number;
  modulesSkipped: number;
  modsInstalled: number;
  modsFailed: { projectId: string; error: string }[];
}

/** What the file chooser shows and writes: the display name of a module. */
export const moduleLabel = (name: string) => name.trim() || 'Untitled module';
const normName = (name: string) => name.trim().toLowerCase();
export const decisionKey = (versionId: string, index: number) => `${versionId}::${index}`;
const LOADERS = ['fabric', 'forge'];
const text = (v: unknown): v is string => typeof v === 'string' && v !== '';

/**
 * A name the core accepts as one folder: not empty, not "." or "..", no separator, NUL or drive
 * prefix (the core refuses the same names).
 */
export function isPlainName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !/[/\\\0]/.test(name) && !/^[A-Za-z]:/.test(name);
}

/** Game-item icons and symbol names are kept; anything else (an address, a file) becomes the default. */
export function safeIcon(icon: string): string {
  return /^mc:[a-z0-9_]+$/.test(icon) || /^[a-z][a-z0-9_]*$/.test(icon) ? icon : DEFAULT_IMPORT_ICON;
}

/** The colours the card and chip styles know; a backup's other colour names become the default. */
export const MODULE_COLORS: readonly string[] = ['violet', 'red', 'blue', 'green'];

/**
 * A module's colour is a style class of its card and chip: a name the styles do not know would be
 * stored and then written into the class list as it stands (a shared file could name any class).
 */
export function safeColor(color: unknown): string {
  return typeof color === 'string' && MODULE_COLORS.includes(color) ? color : 'violet';
}

// ---- building ----

export async function buildBackup(scope: ExportScope, includeSettings: boolean, progress: (text: string) => void): Promise<Backup> {
  const pairs: [string, string][] =
    scope.kind === 'all'
      ? LOADERS.flatMap((loader) => versionsWithSavedMods(loader, '').map((v): [string, string] => [v, loader]))
      : [[scope.versionId, scope.loader]];
  const versions: Record<string, BackupModule[]> = {};
  let skippedLocalMods = 0;
  for (const [versionId, loader] of pairs) {
    let list = readModules(versionId, loader);
    if (scope.kind === 'specific') list = list.filter((m) => scope.moduleIds.includes(m.id));
    const entries: BackupModule[] = [];
    for (const m of list) {
      progress(`Reading ${moduleLabel(m.name)}...`);
      const layers: BackupLayer[] = [];
      for (const layer of m.layers) {
        const listed = await getMods({ versionId, moduleId: m.id, layerId: layer.id });
        const mods: BackupMod[] = [];
        for (const mod of listed) {
          // The launcher's own companion comes with the launcher, not from the catalogue.
          if (isCompanion(mod)) continue;
          const { project_id: projectId, version_id: modVersion, loader: modLoader } = mod;
          if (!text(projectId) || !text(modVersion) || !text(modLoader)) {
            skippedLocalMods++;
            continue;
          }
          mods.push({ projectId, versionId: modVersion, loader: modLoader, enabled: mod.enabled });
        }
        layers.push({ name: layer.name, inheritBelow: layer.inheritBelow, mods });
      }
      entries.push({
        name: m.name,
        icon: m.icon,
        color: m.color,
        loader,
        layerMode: (m.layerMode as LayerMode) || 'single',
        layers,
      });
    }
    if (entries.length > 0) versions[versionId] = [...(versions[versionId] ?? []), ...entries];
  }
  let version = 'unknown';
  try {
    version = String(await appVersion());
  } catch {
    /* the host cannot tell */
  }
  const backup: Backup = {
    tolvexBackupVersion: BACKUP_FORMAT,
    exportedAt: new Date().toISOString(),
    appVersion: version,
    versions,
    skippedLocalMods,
  };
  if (includeSettings) backup.settings = { uiScale: get(uiScale), unlimitedLayers: get(unlimitedLayers) };
  return backup;
}

/** The file's text: two-space indentation. */
export const backupText = (backup: Backup) => JSON.stringify(backup, null, 2);

/** The name the save dialog proposes. */
export function backupFileName(scope: ExportScope): string {
  return scope.kind === 'all' ? 'tolvex-backup.json' : `tolvex-backup-${scope.versionId}-${scope.loader}.json`;
}

// ---- reading ----

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

class Damaged extends Error {}

function need(ok: boolean, where: string, what: string): void {
  if (!ok) throw new Damaged(`This backup file is damaged: ${where} ${what}.`);
}

function readMod(v: unknown, where: string): BackupMod {
  need(isObject(v), where, 'is not an object');
  const o = v as Record<string, unknown>;
  for (const key of ['projectId', 'versionId', 'loader'])
    need(typeof o[key] === 'string' && o[key] !== '', `${where}.${key}`, 'is not a non-empty text');
  need(typeof o.enabled === 'boolean', `${where}.enabled`, 'is not true or false');
  return { projectId: o.projectId as string, versionId: o.versionId as string, loader: o.loader as string, enabled: o.enabled as boolean };
}

function readLayer(v: unknown, where: string): BackupLayer {
  need(isObject(v), where, 'is not an object');
  const o = v as Record<string, unknown>;
  need(typeof o.name === 'string', `${where}.name`, 'is not a text');
  need(o.inheritBelow === undefined || typeof o.inheritBelow === 'boolean', `${where}.inheritBelow`, 'is not true or false');
  need(Array.isArray(o.mods), `${where}.mods`, 'is not a list');
  return {
    name: o.name as string,
    inheritBelow: o.inheritBelow === true,
    mods: (o.mods as unknown[]).map((m, i) => readMod(m, `${where}.mods[${i}]`)),
  };
}

function readModule(v: unknown, where: string): BackupModule {
  need(isObject(v), where, 'is not an object');
  const o = v as Record<string, unknown>;
  need(typeof o.name === 'string', `${where}.name`, 'is not a text');
  for (const key of ['icon', 'color']) need(o[key] === undefined || typeof o[key] === 'string', `${where}.${key}`, 'is not a text');
  need(o.loader === undefined || o.loader === 'fabric' || o.loader === 'forge', `${where}.loader`, 'is not "fabric" or "forge"');
  need(
    o.layerMode === undefined || o.layerMode === 'single' || o.layerMode === 'multi' || o.layerMode === 'inherit',
    `${where}.layerMode`,
    'is not "single", "multi" or "inherit"',
  );
  need(Array.isArray(o.layers), `${where}.layers`, 'is not a list');
  return {
    name: o.name as string,
    icon: safeIcon(typeof o.icon === 'string' ? o.icon : DEFAULT_IMPORT_ICON),
    color: safeColor(o.color),
    loader: (o.loader as string | undefined) ?? 'fabric',
    layerMode: (o.layerMode as LayerMode | undefined) ?? 'single',
    layers: (o.layers as unknown[]).map((l, i) => readLayer(l, `${where}.layers[${i}]`)),
  };
}

export interface ParsedBackup {
  backup: Backup;
  /** Version keys left out because they are not plain names. */
  skippedVersions: string[];
}

/**
 * The backup in a file's text, checked whole. Fails with NOT_A_BACKUP when the text is no backup at
 * all, and with "This backup file is damaged: …" naming the first entry of the wrong type; nothing
 * is stored either way.
 */
export function parseBackup(text: string): ParsedBackup {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(NOT_A_BACKUP);
  }
  if (!isObject(value) || !value.versions || typeof value.tolvexBackupVersion !== 'number') throw new Error(NOT_A_BACKUP);
  need(isObject(value.versions), 'versions', 'is not an object');
  const versions: Record<string, BackupModule[]> = {};
  const skippedVersions: string[] = [];
  for (const [versionId, list] of Object.entries(value.versions as Record<string, unknown>)) {
    need(Array.isArray(list), `versions["${versionId}"]`, 'is not a list');
    const entries = (list as unknown[]).map((m, i) => readModule(m, `versions["${versionId}"][${i}]`));
    if (!isPlainName(versionId)) skippedVersions.push(versionId);
    else versions[versionId] = entries;
  }
  let settings: BackupSettings | undefined;
  if (value.settings !== undefined) {
    need(isObject(value.settings), 'settings', 'is not an object');
    const s = value.settings as Record<string, unknown>;
    need(typeof s.uiScale === 'number' && Number.isFinite(s.uiScale), 'settings.uiScale', 'is not a number');
    need(typeof s.unlimitedLayers === 'boolean', 'settings.unlimitedLayers', 'is not true or false');
    settings = { uiScale: s.uiScale as number, unlimitedLayers: s.unlimitedLayers as boolean };
  }
  const skipped = value.skippedLocalMods;
  const backup: Backup = {
    tolvexBackupVersion: value.tolvexBackupVersion,
    exportedAt: typeof value.exportedAt === 'string' ? value.exportedAt : '',
    appVersion: typeof value.appVersion === 'string' ? value.appVersion : 'unknown',
    versions,
    skippedLocalMods: typeof skipped === 'number' && Number.isInteger(skipped) && skipped > 0 ? skipped : 0,
  };
  if (settings) backup.settings = settings;
  return { backup, skippedVersions };
}

/** Reads and checks a backup file through the core. */
export async function readBackupFile(path: string): Promise<ParsedBackup> {
  return parseBackup(await readTextFile(path));
}

// ---- restoring ----

export function findNameConflicts(backup: Backup): NameConflict[] {
  const out: NameConflict[] = [];
  const stored = new Map<string, ModuleDef[]>();
  for (const [versionId, entries] of Object.entries(backup.versions)) {
    entries.forEach((entry, moduleIndex) => {
      const name = normName(entry.name);
      if (!name) return;
      const loader = entry.loader || 'fabric';
      const key = `${versionId}:${loader}`;
      if (!stored.has(key)) stored.set(key, readModules(versionId, loader));
      const hit = stored.get(key)!.find((m) => normName(m.name) === name);
      if (hit) out.push({ versionId, loader, moduleIndex, incomingName: entry.name, existingModuleId: hit.id });
    });
  }
  return out;
}

let random: () => number = Math.random;
let now: () => number = () => Date.now();
/** Tests fix the clock and the random source of generated ids. */
export function setImportIdSources(clock: () => number, rng: () => number): void {
  now = clock;
  random = rng;
}

export function makeImportId(prefix: string, versionId: string, moduleIndex: number, suffix = ''): string {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `${prefix}-${now()}-${versionId.replace(/[^A-Za-z0-9]/g, '')}-${moduleIndex}${suffix}-${tail}`;
}

export async function importBackup(
  backup: Backup,
  decisions: Decisions,
  applySettings: boolean,
  progress: (p: ImportProgress) => void,
): Promise<ImportResult> {
  const decisionOf = (v: string, i: number): Decision => decisions[decisionKey(v, i)] ?? 'new';
  let totalModules = 0;
  let totalMods = 0;
  for (const [v, entries] of Object.entries(backup.versions)) {
    entries.forEach((e, i) => {
      if (decisionOf(v, i) === 'skip') return;
      totalModules++;
      for (const l of e.layers) totalMods += l.mods.filter((m) => m.projectId !== COMPANION_PROJECT_ID).length;
    });
  }
  const result: ImportResult = { modulesImported: 0, modulesSkipped: 0, modsInstalled: 0, modsFailed: [] };
  const lists = new Map<string, ModuleDef[]>();
  const listOf = (v: string, loader: string) => {
    const key = `${v}:${loader}`;
    if (!lists.has(key)) lists.set(key, readModules(v, loader));
    return lists.get(key)!;
  };
  const store = (v: string, loader: string, list: ModuleDef[]) => {
    lists.set(`${v}:${loader}`, list);
    writeModules(v, loader, list);
  };
  let k = 0;
  let modsBegun = 0;
  for (const [versionId, entries] of Object.entries(backup.versions)) {
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i];
      const loader = entry.loader || 'fabric';
      const decision = decisionOf(versionId, i);
      if (decision === 'skip') {
        result.modulesSkipped++;
        continue;
      }
      k++;
      progress({ moduleName: entry.name, moduleIndex: k, totalModules, modIndex: modsBegun, totalMods });
      const current = listOf(versionId, loader);
      const target = decision === 'overwrite' ? current.find((m) => normName(m.name) === normName(entry.name)) : undefined;
      const moduleId = target ? target.id : makeImportId('imported', versionId, i);
      // Names as renaming would leave them, so a backup brings in nothing longer; a new module whose
      // name another module of its list has already is told apart from it as a copy.
      const name = entry.name.trim().slice(0, MODULE_NAME_MAX);
      const module: ModuleDef = {
        id: moduleId,
        name: target ? name : copyName(name, current.map((m) => m.name)),
        icon: safeIcon(entry.icon),
        color: entry.color,
        enabled: false,
        readonly: false,
        modProjectIds: [],
        modFilenames: [],
        layers: entry.layers.map((l, j) => ({
          id: target && target.layers[j] ? target.layers[j].id : makeImportId('layer', versionId, i, `-${j}`),
          name: l.name.trim().slice(0, LAYER_NAME_MAX),
          modProjectIds: [],
          modFilenames: [],
          inheritBelow: l.inheritBelow,
        })),
        activeLayerIndex: 0,
        layerMode: entry.layerMode,
      };
      store(versionId, loader, [...current.filter((m) => m.id !== moduleId), module]);
      for (let j = 0; j < entry.layers.length; j++) {
        const layerId = module.layers[j].id;
        for (const mod of entry.layers[j].mods) {
          // Backups made before the companion was left out name it; it is the launcher's, never
          // fetched from the catalogue.
          if (mod.projectId === COMPANION_PROJECT_ID) continue;
          modsBegun++;
          progress({ moduleName: entry.name, moduleIndex: k, totalModules, modIndex: modsBegun, totalMods });
          try {
            const filename = await downloadModExact({
              versionId: mod.versionId,
              mcVersionId: versionId,
              moduleId,
              layerId,
              projectId: mod.projectId,
              loader: mod.loader,
            });
            recordProject(versionId, loader, moduleId, j, mod.projectId, listOf, store);
            if (!mod.enabled) await setModEnabled({ versionId, moduleId, layerId }, filename, false);
            result.modsInstalled++;
          } catch (e) {
            result.modsFailed.push({ projectId: mod.projectId, error: errorText(e) });
          }
        }
      }
      result.modulesImported++;
    }
  }
  if (applySettings && backup.settings) {
    setUiScale(backup.settings.uiScale);
    setUnlimitedLayers(backup.settings.unlimitedLayers);
  }
  return result;
}

/**
 * The name itself when no module of `taken` has it (names compared trimmed, ignoring case), else
 * "{name} (copy)", then "(copy 2)", "(copy 3)"…, the first one free, the name shortened so that the
 * whole stays within the length of a module name. An empty name stays empty (it shows as "No Title").
 */
export function copyName(name: string, taken: readonly string[]): string {
  const used = new Set(taken.map(normName));
  if (!name || !used.has(normName(name))) return name;
  for (let n = 1; ; n++) {
    const suffix = n === 1 ? ' (copy)' : ` (copy ${n})`;
    const candidate = `${name.slice(0, MODULE_NAME_MAX - suffix.length).trimEnd()}${suffix}`;
    if (!used.has(normName(candidate))) return candidate;
  }
}

// Records a project id in layer j of a stored module, whichever version and loader it belongs to.
function recordProject(
  versionId: string,
  loader: string,
  moduleId: string,
  j: number,
  projectId: string,
  listOf: (v: string, l: string) => ModuleDef[],
  store: (v: string, l: string, list: ModuleDef[]) => void,
): void {
  const list = listOf(versionId, loader);
  store(
    versionId,
    loader,
    list.map((m) => {
      if (m.id !== moduleId || !m.layers[j] || m.layers[j].modProjectIds.includes(projectId)) return m;
      const layers = m.layers.map((l, at) => (at === j ? { ...l, modProjectIds: [...l.modProjectIds, projectId] } : l));
      return withResolved({ ...m, layers });
    }),
  );
}

/** "s" unless the count is one. */
export const plural = (n: number) => (n === 1 ? '' : 's');

/** Writes a backup where the user chose; the caller has the path from the save dialog. */
export const writeBackupFile = (path: string, backup: Backup) => writeTextFile(path, backupText(backup));

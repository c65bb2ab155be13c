// Every core command the interface calls, each with one wrapper that sends exactly its argument
// keys in order (null for a value the caller lacks) and updates the stores it owns. Command names
// appear nowhere else.
import { get } from 'svelte/store';
import { invoke, errorText } from './bridge';
import { isOnline } from './connectivity';
import {
  account,
  accounts,
  activeLoader,
  mods,
  modsLayerId,
  modsLoading,
  modsModuleId,
  type Account,
  type InstalledMod,
} from './stores';
import { companionModEnabled, ramMaxMb, ramMinMb, storeDiscordSwitch, systemRamMb } from './settings';

export const CMD = {
  getAccount: 'cmd_get_account',
  getAccounts: 'cmd_get_accounts',
  loginOffline: 'cmd_login_offline',
  loginMicrosoft: 'cmd_login_microsoft',
  pollMicrosoftAuth: 'cmd_poll_microsoft_auth',
  switchAccount: 'cmd_switch_account',
  removeAccount: 'cmd_remove_account',
  refreshAccount: 'cmd_refresh_account',
  getSystemRamMb: 'cmd_get_system_ram_mb',
  setDiscordRpcEnabled: 'cmd_set_discord_rpc_enabled',
  logDiagnostic: 'cmd_log_diagnostic',
  readTextFile: 'cmd_read_text_file',
  writeTextFile: 'cmd_write_text_file',
  resetLauncher: 'cmd_reset_launcher',
  getVersions: 'cmd_get_versions',
  getInstalledVersions: 'cmd_get_installed_versions',
  installVersion: 'cmd_install_version',
  getLoaderVersions: 'cmd_get_loader_versions',
  setActiveLoader: 'cmd_set_active_loader',
  getActiveLoader: 'cmd_get_active_loader',
  launch: 'cmd_launch',
  getLaunchStatus: 'cmd_get_launch_status',
  takeCrashEvents: 'cmd_take_crash_events',
  stopInstance: 'cmd_stop_instance',
  cancelLaunch: 'cmd_cancel_launch',
  getQuickjoinItems: 'cmd_get_quickjoin_items',
  pingServerStatus: 'cmd_ping_server_status',
  getMods: 'cmd_get_mods',
  toggleMod: 'cmd_toggle_mod',
  deleteMod: 'cmd_delete_mod',
  addLocalMod: 'cmd_add_local_mod',
  copyModToModule: 'cmd_copy_mod_to_module',
  cloneModuleMods: 'cmd_clone_module_mods',
  syncInheritedLayer: 'cmd_sync_inherited_layer',
  checkDeleteDeps: 'cmd_check_delete_deps',
  checkDisableDeps: 'cmd_check_disable_deps',
  searchModrinth: 'cmd_search_modrinth',
  getModVersions: 'cmd_get_mod_versions',
  planModInstall: 'cmd_plan_mod_install',
  downloadMod: 'cmd_download_mod',
  downloadModExact: 'cmd_download_mod_exact',
  detectImportSources: 'cmd_detect_import_sources',
  getImportStatus: 'cmd_get_import_status',
  validateImportSource: 'cmd_validate_import_source',
  planImportWorlds: 'cmd_plan_import_worlds',
  applyImportWorlds: 'cmd_apply_import_worlds',
  planImportServers: 'cmd_plan_import_servers',
  applyImportServers: 'cmd_apply_import_servers',
  planImportFiles: 'cmd_plan_import_files',
  applyImportFiles: 'cmd_apply_import_files',
  applyImportOptions: 'cmd_apply_import_options',
  identifyImportMods: 'cmd_identify_import_mods',
  copyImportMods: 'cmd_copy_import_mods',
} as const;

/** Platform operations of the host, called like commands. */
export const PLUGIN = {
  windowStartDragging: 'plugin:window|start_dragging',
  windowMinimize: 'plugin:window|minimize',
  windowToggleMaximize: 'plugin:window|toggle_maximize',
  windowClose: 'plugin:window|close',
  windowIsMaximized: 'plugin:window|is_maximized',
  openerOpenUrl: 'plugin:opener|open_url',
  appVersion: 'plugin:app|version',
  dialogOpen: 'plugin:dialog|open',
  dialogSave: 'plugin:dialog|save',
  updaterCheck: 'plugin:updater|check',
  updaterDownloadAndInstall: 'plugin:updater|download_and_install',
  processRestart: 'plugin:process|restart',
} as const;

export const NO_INTERNET = 'No internet connection';

/** The online guard: fails at once, without calling the core, while offline. */
export function requireOnline(): void {
  if (!get(isOnline)) throw new Error(NO_INTERNET);
}

/** Sends `keys` in order, each present; a value the caller lacks goes as null. */
function call<T>(name: string, keys: readonly string[], values: Record<string, unknown> = {}): Promise<T> {
  const args: Record<string, unknown> = {};
  for (const key of keys) args[key] = values[key] === undefined ? null : values[key];
  return invoke<T>(name, args);
}

async function guarded<T>(name: string, keys: readonly string[], values: Record<string, unknown>): Promise<T> {
  requireOnline();
  return call<T>(name, keys, values);
}

// ---- accounts ----

export async function getAccount(): Promise<Account | null> {
  const value = (await call<Account | null>(CMD.getAccount, [])) ?? null;
  account.set(value);
  return value;
}

export async function getAccounts(): Promise<Account[]> {
  const value = await call<Account[]>(CMD.getAccounts, []);
  const list = Array.isArray(value) ? value : [];
  accounts.set(list);
  return list;
}

export async function loginOffline(username: string): Promise<Account> {
  const value = await call<Account>(CMD.loginOffline, ['username'], { username });
  account.set(value);
  await getAccounts();
  return value;
}

export interface DeviceCode {
  user_code: string;
  verification_uri: string;
  device_code: string;
}

export function loginMicrosoft(): Promise<DeviceCode> {
  return call<DeviceCode>(CMD.loginMicrosoft, []);
}

export async function pollMicrosoftAuth(): Promise<Account> {
  const value = await call<Account>(CMD.pollMicrosoftAuth, []);
  account.set(value);
  await getAccounts();
  return value;
}

export async function switchAccount(uuid: string): Promise<Account> {
  const value = await call<Account>(CMD.switchAccount, ['uuid'], { uuid });
  account.set(value);
  await getAccounts();
  return value;
}

export async function removeAccount(uuid: string): Promise<Account | null> {
  const value = (await call<Account | null>(CMD.removeAccount, ['uuid'], { uuid })) ?? null;
  account.set(value);
  await getAccounts();
  return value;
}

export async function refreshAccount(): Promise<Account> {
  const value = await call<Account>(CMD.refreshAccount, []);
  account.set(value);
  return value;
}

// ---- utility ----

/** The machine's RAM in MB, or null when the core cannot tell. */
export async function loadSystemRam(): Promise<number | null> {
  try {
    const value = await call<unknown>(CMD.getSystemRamMb, []);
    if (typeof value === 'number' && Number.isFinite(value) && value > 0) {
      systemRamMb.set(value);
      return value;
    }
  } catch {
    /* unknown RAM: the caller assumes its default */
  }
  return null;
}

/** Sends the switch to the core; at script load a failure is simply ignored. */
export async function sendDiscordRpcEnabled(enabled: boolean): Promise<void> {
  await call(CMD.setDiscordRpcEnabled, ['enabled'], { enabled }).catch(() => undefined);
}

/** Stores the switch, then tells the core; a failure is only written to the console. */
export function setDiscordRpcEnabled(enabled: boolean): void {
  storeDiscordSwitch(enabled);
  call(CMD.setDiscordRpcEnabled, ['enabled'], { enabled }).catch((e) =>
    console.error('Failed to update Discord RPC setting:', e),
  );
}

export function logDiagnosticToCore(entry: unknown): void {
  call(CMD.logDiagnostic, ['entry'], { entry }).catch(() => undefined);
}

export const readTextFile = (path: string) => call<string>(CMD.readTextFile, ['path'], { path });
export const writeTextFile = (path: string, content: string) =>
  call<null>(CMD.writeTextFile, ['path', 'content'], { path, content });
export const resetLauncher = () => call<null>(CMD.resetLauncher, []);

// ---- versions and launch ----

export const getVersions = () => call<unknown[]>(CMD.getVersions, []);
export const getInstalledVersions = () => call<string[]>(CMD.getInstalledVersions, []);
export const installVersion = (versionId: string) => guarded<null>(CMD.installVersion, ['versionId'], { versionId });
export const getLoaderVersions = (loader: string) => call<unknown>(CMD.getLoaderVersions, ['loader'], { loader });

export async function setActiveLoader(loader: string): Promise<void> {
  await call(CMD.setActiveLoader, ['loader'], { loader });
  activeLoader.set(loader);
}

export async function getActiveLoader(): Promise<string> {
  const value = await call<string>(CMD.getActiveLoader, []);
  activeLoader.set(value);
  return value;
}

export interface LaunchRequest {
  versionId: string;
  enabledProjectIds?: string[] | null;
  enabledFilenames?: string[] | null;
  enabledModuleLayerIds?: unknown[] | null;
  quickJoin?: unknown;
  dedupResolution?: unknown;
}

export const LAUNCH_KEYS = [
  'versionId',
  'enabledProjectIds',
  'enabledFilenames',
  'enabledModuleLayerIds',
  'quickJoin',
  'dedupResolution',
  'maxMemoryMb',
  'minMemoryMb',
  'companionModEnabled',
] as const;

/** Launches with the memory limits and the companion switch taken from the settings. */
export function launch(request: LaunchRequest): Promise<unknown> {
  return call(CMD.launch, LAUNCH_KEYS, {
    ...request,
    maxMemoryMb: get(ramMaxMb),
    minMemoryMb: get(ramMinMb),
    companionModEnabled: get(companionModEnabled),
  });
}

/**
 * The status without storing it: the play flow decides whether the store takes it, since an answer
 * may arrive after a later one.
 */
export const fetchLaunchStatus = () => call<unknown>(CMD.getLaunchStatus, []);

export const takeCrashEvents = () => call<unknown[]>(CMD.takeCrashEvents, []);

export async function stopInstance(pid: number): Promise<void> {
  await call(CMD.stopInstance, ['pid'], { pid });
}

/** Calls off a launch that is fetching its own files; the launch then fails with "Launch cancelled". */
export const cancelLaunch = () => call<boolean>(CMD.cancelLaunch, []);

// ---- quick join ----

/**
 * The list, or with `since` (the token of the list the page holds; '' for none) an answer that says
 * whether it changed: `{token, unchanged, items}`.
 */
export const getQuickjoinItems = (since: string | null = null) => call<unknown>(CMD.getQuickjoinItems, ['since'], { since });
export const pingServerStatus = (ip: string) => guarded<unknown>(CMD.pingServerStatus, ['ip'], { ip });

// ---- installed mods ----

export interface ModScope {
  versionId: string;
  moduleId?: string | null;
  layerId?: string | null;
}

const GET_MODS_KEYS = ['versionId', 'moduleId', 'layerId', 'layerIndex'] as const;
let listingCounter = 0;
let lastListing: (ModScope & { layerIndex?: number | null }) | null = null;

/** The plain form: answers the list. */
export const getMods = (scope: ModScope & { layerIndex?: number | null }) =>
  call<InstalledMod[]>(CMD.getMods, GET_MODS_KEYS, { ...scope });

/**
 * The listing form: only the latest of overlapping requests stores its answer into `mods` and
 * clears `modsLoading`, whatever order the answers come in.
 */
export async function listMods(scope: ModScope & { layerIndex?: number | null }): Promise<void> {
  if (!scope.versionId) return;
  const ticket = ++listingCounter;
  lastListing = { ...scope };
  modsLoading.set(true);
  // A listing asked for ahead shows at once; `modsLoading` stays set until the fresh one is in, so
  // nothing that acts on a finished listing (the pruning of references) acts on the early one. One
  // still on its way (a press just after the board showed) is waited for rather than asked for a
  // second time beside it: two answers of 240 KB for 500 mods, both read by the page, held back the
  // first frame by about as long as the cards take.
  const joined = listingAheadUnderWay(scope, ticket);
  let early = takeListingAhead(scope);
  if (!early && joined) {
    early = await joined;
    if (ticket !== listingCounter) return;
  }
  if (early) {
    mods.set(early);
    modsModuleId.set(scope.moduleId ?? null);
    modsLayerId.set(scope.layerId ?? null);
  }
  try {
    // With the early rows on screen, the fresh listing is asked for once they have been drawn: its
    // answer (240 KB for 500 mods, parsed and compared with the early rows here) would otherwise
    // often come in before that first frame and hold it back.
    if (early) {
      await afterNextFrame();
      if (ticket !== listingCounter) return;
    }
    const list = await getMods(scope);
    if (ticket === listingCounter) {
      const rows = Array.isArray(list) ? list : [];
      if (!early || !sameListing(early, rows)) mods.set(rows);
      modsModuleId.set(scope.moduleId ?? null);
      modsLayerId.set(scope.layerId ?? null);
    }
  } finally {
    if (ticket === listingCounter) modsLoading.set(false);
  }
}

/** Resolves once the next frame has been drawn; a page that draws none (a hidden one) waits 200 ms at most. */
function afterNextFrame(): Promise<void> {
  return new Promise((ok) => {
    const fallback = setTimeout(ok, 200);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        ok();
      }, 0),
    );
  });
}

// Listings asked for before their module is opened (the Modules screen asks for those of the
// modules it shows): opening one then shows its cards at once, from a listing a moment old, while
// the open asks for the fresh one as always, which replaces it where anything changed. An early
// listing serves one open, within LISTING_AHEAD_MS; every listing of any scope drops the others,
// since the change that made it may have touched them too.
type ListingScope = ModScope & { layerIndex?: number | null };
export const LISTING_AHEAD_MS = 30_000;
interface ListingAhead {
  at: number;
  rows: InstalledMod[] | null;
  /** The listing counter when it was asked for: a listing since then may have made it stale. */
  counter: number;
  /** Its rows once answered (null for a failure). */
  answer: Promise<InstalledMod[] | null>;
}
const listingsAhead = new Map<string, ListingAhead>();
const listingKey = (s: ListingScope) => JSON.stringify([s.versionId, s.moduleId ?? null, s.layerId ?? null, s.layerIndex ?? null]);

/** Asks for the listing of a scope ahead of its open, once; resolves when it is in (or failed). */
export async function listAhead(scope: ListingScope, now: () => number = Date.now): Promise<void> {
  if (!scope.versionId) return;
  const key = listingKey(scope);
  const held = listingsAhead.get(key);
  if (held && now() - held.at < LISTING_AHEAD_MS) {
    // Asked for already (by the press on the Modules button, say): one still on its way is waited
    // for, so the modules after it are still listed one after another.
    if (!held.rows) await held.answer;
    return;
  }
  const counter = listingCounter;
  let answered = (_rows: InstalledMod[] | null) => {};
  const entry: ListingAhead = { at: now(), rows: null, counter, answer: new Promise((ok) => (answered = ok)) };
  listingsAhead.set(key, entry);
  try {
    const rows = await getMods(scope);
    // An open waiting for it checked, when it joined, that nothing was listed since it was asked for.
    answered(Array.isArray(rows) ? rows : null);
    // A listing made meanwhile (after some change) may have made this one stale.
    const fresh = Array.isArray(rows) && counter === listingCounter;
    if (fresh && listingsAhead.get(key) === entry) entry.rows = rows;
    else if (listingsAhead.get(key) === entry) listingsAhead.delete(key);
  } catch {
    answered(null);
    if (listingsAhead.get(key) === entry) listingsAhead.delete(key);
  }
}

/**
 * The answer of a listing asked for ahead of this scope's open that is still on its way, when no
 * other listing was made since it was asked for (`ticket` is the open's own, one past that).
 */
function listingAheadUnderWay(scope: ListingScope, ticket: number, now: () => number = Date.now): Promise<InstalledMod[] | null> | null {
  const entry = listingsAhead.get(listingKey(scope));
  if (!entry || entry.rows || entry.counter !== ticket - 1 || now() - entry.at >= LISTING_AHEAD_MS) return null;
  return entry.answer;
}

/** The rows of the listing asked for ahead of a scope's open, once it is in, without taking it. */
export function listingAhead(scope: ListingScope, now: () => number = Date.now): InstalledMod[] | null {
  const entry = listingsAhead.get(listingKey(scope));
  return entry?.rows && now() - entry.at < LISTING_AHEAD_MS ? entry.rows : null;
}

function takeListingAhead(scope: ListingScope, now: () => number = Date.now): InstalledMod[] | null {
  const rows = listingAhead(scope, now);
  listingsAhead.clear();
  return rows;
}

function sameListing(a: readonly InstalledMod[], b: readonly InstalledMod[]): boolean {
  return a.length === b.length && JSON.stringify(a) === JSON.stringify(b);
}

/** Whether `scope` is the scope of the last listing (the shown list's). */
function isLastListed(scope: ModScope): boolean {
  return (
    !!lastListing &&
    lastListing.versionId === scope.versionId &&
    (lastListing.moduleId ?? null) === (scope.moduleId ?? null) &&
    (lastListing.layerId ?? null) === (scope.layerId ?? null)
  );
}

/** Lists the same scope again, keeping the layer index of the last listing of that scope. */
function relist(scope: ModScope): Promise<void> {
  return listMods({ ...scope, layerIndex: isLastListed(scope) ? (lastListing!.layerIndex ?? null) : null });
}

/**
 * Given the rows a plain listing of `scope` just answered, lists the shown list again when it is of
 * that scope and shows other rows: a plain listing (no layer index) puts the launcher's companion
 * into the layer first, as a launch does, so a shown list made before it would lack the companion's
 * card although its jar is in the layer and goes into the game.
 */
export async function relistIfStale(scope: ModScope, rows: readonly InstalledMod[]): Promise<void> {
  if (!isLastListed(scope) || sameListing(get(mods), rows)) return;
  await relist(scope);
}

const TOGGLE_KEYS = ['versionId', 'filename', 'enabled', 'moduleId', 'layerId'] as const;
const DELETE_KEYS = ['versionId', 'filename', 'moduleId', 'layerId'] as const;

export async function toggleMod(scope: ModScope, filename: string, enabled: boolean): Promise<void> {
  await call(CMD.toggleMod, TOGGLE_KEYS, { ...scope, filename, enabled });
  await relist(scope);
}

export async function deleteMod(scope: ModScope, filename: string): Promise<void> {
  await call(CMD.deleteMod, DELETE_KEYS, { ...scope, filename });
  await relist(scope);
}

/** The plain form, for work that reloads the shown list itself once it is done. */
export const deleteModFile = (scope: ModScope, filename: string) =>
  call<null>(CMD.deleteMod, DELETE_KEYS, { ...scope, filename });

/** One call per file; after relisting, fails with one "file: error" line per failed file. */
async function bulk(scope: ModScope, filenames: string[], each: (filename: string) => Promise<unknown>): Promise<void> {
  const failures: string[] = [];
  for (const filename of filenames) {
    try {
      await each(filename);
    } catch (e) {
      failures.push(`${filename}: ${errorText(e)}`);
    }
  }
  await relist(scope);
  if (failures.length > 0) throw failures.join('\n');
}

export const toggleModsBulk = (scope: ModScope, filenames: string[], enabled: boolean) =>
  bulk(scope, filenames, (filename) => call(CMD.toggleMod, TOGGLE_KEYS, { ...scope, filename, enabled }));

export const deleteModsBulk = (scope: ModScope, filenames: string[]) =>
  bulk(scope, filenames, (filename) => call(CMD.deleteMod, DELETE_KEYS, { ...scope, filename }));

export async function addLocalMod(scope: ModScope, srcPath: string): Promise<string> {
  const name = await call<string>(CMD.addLocalMod, ['versionId', 'srcPath', 'moduleId', 'layerId'], { ...scope, srcPath });
  await relist(scope);
  return name;
}

export interface CopyModRequest {
  versionId: string;
  filename: string;
  sourceModuleId: string;
  sourceLayerId?: string | null;
  targetModuleId: string;
  targetLayerId?: string | null;
}

export const copyModToModule = (r: CopyModRequest) =>
  call<null>(
    CMD.copyModToModule,
    ['versionId', 'filename', 'sourceModuleId', 'sourceLayerId', 'targetModuleId', 'targetLayerId'],
    { ...r },
  );

export interface CloneModsRequest {
  versionId: string;
  sourceModuleId: string;
  sourceLayerId?: string | null;
  targetModuleId: string;
  targetLayerId?: string | null;
  fallbackFilenames: string[];
  onlyFilenames?: string[] | null;
}

export async function cloneModuleMods(r: CloneModsRequest): Promise<string[]> {
  const copied = await call<string[]>(
    CMD.cloneModuleMods,
    ['versionId', 'sourceModuleId', 'sourceLayerId', 'targetModuleId', 'targetLayerId', 'fallbackFilenames', 'onlyFilenames'],
    { ...r },
  );
  await relist({ versionId: r.versionId, moduleId: r.targetModuleId, layerId: r.targetLayerId ?? null });
  return copied;
}

export const syncInheritedLayer = (versionId: string, moduleId: string, sourceLayerId: string, targetLayerId: string) =>
  call<null>(CMD.syncInheritedLayer, ['versionId', 'moduleId', 'sourceLayerId', 'targetLayerId'], {
    versionId,
    moduleId,
    sourceLayerId,
    targetLayerId,
  });

const DEPS_KEYS = ['versionId', 'filenames', 'moduleId', 'layerId', 'extraLayerIds'] as const;
export const checkDeleteDeps = (scope: ModScope, filenames: string[], extraLayerIds: string[] | null = null) =>
  call<unknown[]>(CMD.checkDeleteDeps, DEPS_KEYS, { ...scope, filenames, extraLayerIds });
export const checkDisableDeps = (scope: ModScope, filenames: string[], extraLayerIds: string[] | null = null) =>
  call<unknown[]>(CMD.checkDisableDeps, DEPS_KEYS, { ...scope, filenames, extraLayerIds });

// ---- catalogue ----

export interface SearchRequest {
  query: string;
  gameVersion?: string | null;
  loader?: string | null;
  offset?: number | null;
  limit?: number | null;
}

export const searchModrinth = (r: SearchRequest) =>
  guarded<unknown>(CMD.searchModrinth, ['query', 'gameVersion', 'loader', 'offset', 'limit'], {
    ...r,
    offset: r.offset ?? 0,
    limit: r.limit ?? 20,
  });

export const getModVersions = (projectId: string, gameVersion: string, loader: string) =>
  guarded<unknown[]>(CMD.getModVersions, ['projectId', 'gameVersion', 'loader'], { projectId, gameVersion, loader });

export const planModInstall = (projectId: string, gameVersion: string, loader: string) =>
  guarded<unknown[]>(CMD.planModInstall, ['projectId', 'gameVersion', 'loader'], { projectId, gameVersion, loader });

export interface DownloadModRequest {
  projectId: string;
  gameVersion: string;
  loader: string;
  mcVersionId: string;
  moduleId?: string | null;
  layerId?: string | null;
}

export async function downloadMod(r: DownloadModRequest): Promise<string[]> {
  const files = await guarded<string[]>(
    CMD.downloadMod,
    ['projectId', 'gameVersion', 'loader', 'mcVersionId', 'moduleId', 'layerId'],
    { ...r },
  );
  await relist({ versionId: r.mcVersionId, moduleId: r.moduleId ?? null, layerId: r.layerId ?? null });
  return files;
}

export interface DownloadExactRequest {
  versionId: string;
  mcVersionId: string;
  moduleId?: string | null;
  layerId?: string | null;
  projectId: string;
  loader: string;
}

export const downloadModExact = (r: DownloadExactRequest) =>
  guarded<string>(CMD.downloadModExact, ['versionId', 'mcVersionId', 'moduleId', 'layerId', 'projectId', 'loader'], { ...r });

// ---- import ----

export const detectImportSources = () => call<unknown[]>(CMD.detectImportSources, []);
export const getImportStatus = () => call<unknown>(CMD.getImportStatus, []);
export const validateImportSource = (launcher: string, root: string) =>
  call<unknown>(CMD.validateImportSource, ['launcher', 'root'], { launcher, root });
export const planImportWorlds = (savesDir: string) => call<unknown[]>(CMD.planImportWorlds, ['savesDir'], { savesDir });
export const applyImportWorlds = (savesDir: string, decisions: unknown) =>
  call<number>(CMD.applyImportWorlds, ['savesDir', 'decisions'], { savesDir, decisions });
export const planImportServers = (serversPath: string) =>
  call<unknown[]>(CMD.planImportServers, ['serversPath'], { serversPath });
export const applyImportServers = (serversPath: string, decisions: unknown) =>
  call<number>(CMD.applyImportServers, ['serversPath', 'decisions'], { serversPath, decisions });
export const planImportFiles = (sourceDir: string, category: string) =>
  call<unknown[]>(CMD.planImportFiles, ['sourceDir', 'category'], { sourceDir, category });
export const applyImportFiles = (sourceDir: string, category: string, decisions: unknown) =>
  call<number>(CMD.applyImportFiles, ['sourceDir', 'category', 'decisions'], { sourceDir, category, decisions });
export const applyImportOptions = (optionsPath: string) =>
  call<number>(CMD.applyImportOptions, ['optionsPath'], { optionsPath });
export const identifyImportMods = (sourceModsDir: string, knownLoader: string | null, knownVersion: string | null) =>
  call<unknown>(CMD.identifyImportMods, ['sourceModsDir', 'knownLoader', 'knownVersion'], {
    sourceModsDir,
    knownLoader,
    knownVersion,
  });

export interface CopyImportModsRequest {
  sourceModsDir: string;
  versionId: string;
  moduleId?: string | null;
  layerId?: string | null;
  candidates: unknown;
  filenames: string[];
}

export const copyImportMods = (r: CopyImportModsRequest) =>
  call<number>(CMD.copyImportMods, ['sourceModsDir', 'versionId', 'moduleId', 'layerId', 'candidates', 'filenames'], { ...r });

// ---- platform ----

export const windowStartDragging = () => invoke(PLUGIN.windowStartDragging, {});
export const windowMinimize = () => invoke(PLUGIN.windowMinimize, {});
export const windowToggleMaximize = () => invoke(PLUGIN.windowToggleMaximize, {});
export const windowClose = () => invoke(PLUGIN.windowClose, {});
export const windowIsMaximized = () => invoke<boolean>(PLUGIN.windowIsMaximized, {});
export const openUrl = (url: string) => invoke(PLUGIN.openerOpenUrl, { url });

/** The update the updater's check offers, or null; `rid` names it for the download. */
export interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}
export const updaterCheck = () => invoke<UpdateMetadata | null>(PLUGIN.updaterCheck, {});
/** `onEvent` names the channel (an event of this one call) its progress events arrive on. */
export const updaterDownloadAndInstall = (rid: number, onEvent: string) =>
  invoke(PLUGIN.updaterDownloadAndInstall, { rid, onEvent });
export const processRestart = () => invoke(PLUGIN.processRestart, {});
// ---- platform dialogs and identity ----

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
  multiple?: boolean;
  directory?: boolean;
}

/** The host's open dialog: a path, a list of paths with `multiple`, or null when cancelled. */
export const openFileDialog = (options: FileDialogOptions) => invoke<string | string[] | null>(PLUGIN.dialogOpen, { options });
/** The host's save dialog: the chosen path, or null when cancelled. */
export const saveFileDialog = (options: FileDialogOptions) => invoke<string | null>(PLUGIN.dialogSave, { options });
export const appVersion = () => invoke<string>(PLUGIN.appVersion, {});
/** Switches a file on or off without touching the shared listing (for work on other modules). */
export const setModEnabled = (scope: ModScope, filename: string, enabled: boolean) =>
  call<null>(CMD.toggleMod, TOGGLE_KEYS, { ...scope, filename, enabled });

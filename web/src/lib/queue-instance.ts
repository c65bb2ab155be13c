// The one install queue of the application. It lives as long as the window does, so a job under way
// when the modules page closes is finished and the remaining count (which the play flow waits on)
// stays true while the page is not shown. The page tells it which module is open and which project
// ids its active layer shows, and restores it once the module list is loaded.
import { get, writable } from 'svelte/store';
import { copyModToModule, deleteModFile, downloadMod, getMods, listMods, planModInstall, relistIfStale, searchModrinth, setModEnabled } from './commands';
import { isOnline } from './connectivity';
import { logDiagnostic } from './diagnostics';
import { upwardSync } from './layer-files';
import { addModRefIn, currentModulesKey, findModule, loadModules, modules, modulesStorageKey, readModules } from './modules';
import { KEYS, readKey } from './storage';
import { activeLoader, selectedVersion } from './stores';
import { InstallQueue, announceRemaining, type QueueRow } from './install-queue';
import { ModSearch, type SearchAnswer, type SearchState } from './mod-browse';

/**
 * The module open in the editor, and the project ids of the own mods its Installed tab last showed,
 * with the layer they belong to: they count for that layer only, not for one chosen since (from the
 * Browse tab, where the Installed tab is not shown).
 */
export const queueView = { openModuleId: null as string | null, shownProjectIds: [] as string[], shownLayerId: null as string | null };

/** Bumped whenever the queue changed, for the page's pending entries. */
export const queueTick = writable(0);

/** Lists the open module's active layer again (the shown list). */
async function reloadOpen(): Promise<void> {
  const m = findModule(queueView.openModuleId);
  const versionId = get(selectedVersion);
  if (!m || !versionId) return;
  const layer = m.layers[m.activeLayerIndex];
  await listMods({ versionId, moduleId: m.id, layerId: layer?.id ?? null, layerIndex: m.activeLayerIndex }).catch(() => undefined);
}

export const installQueue = new InstallQueue({
  isOnline: () => get(isOnline),
  modules: (version, loader) => (currentModulesKey() === modulesStorageKey(version, loader) ? get(modules) : readModules(version, loader)),
  openModuleId: () => queueView.openModuleId,
  selectedVersion: () => get(selectedVersion),
  activeLoader: () => get(activeLoader),
  shownProjectIds: () => {
    const m = findModule(queueView.openModuleId);
    return m && (m.layers[m.activeLayerIndex]?.id ?? null) === queueView.shownLayerId ? queueView.shownProjectIds : [];
  },
  plan: (projectId, gameVersion, loader) => planModInstall(projectId, gameVersion, loader),
  download: (job, moduleId) =>
    downloadMod({ projectId: job.hit.project_id, gameVersion: job.gameVersion, loader: job.loader, mcVersionId: job.mcVersionId, moduleId, layerId: job.layerId }),
  listLayer: async (versionId, moduleId, layerId) => {
    const listed = await getMods({ versionId, moduleId, layerId });
    const rows = Array.isArray(listed) ? listed : [];
    // The install's own reload of the shown list came before this listing, which may have put the
    // companion into the layer.
    await relistIfStale({ versionId, moduleId, layerId }, rows).catch(() => undefined);
    return rows as QueueRow[];
  },
  deleteFile: (versionId, moduleId, layerId, filename) => deleteModFile({ versionId, moduleId, layerId }, filename).then(() => undefined),
  toggle: (versionId, moduleId, layerId, filename, enabled) => setModEnabled({ versionId, moduleId, layerId }, filename, enabled).then(() => undefined),
  copy: (versionId, filename, sourceModuleId, sourceLayerId, targetModuleId, targetLayerId) =>
    copyModToModule({ versionId, filename, sourceModuleId, sourceLayerId, targetModuleId, targetLayerId }).then(() => undefined),
  addModRef: addModRefIn,
  afterInstall: async (moduleId, layerIndex) => {
    const open = findModule(queueView.openModuleId);
    const versionId = get(selectedVersion);
    if (open && moduleId === open.id) {
      if (versionId && open.layerMode === 'inherit') {
        await upwardSync(moduleId, layerIndex, versionId).catch(() => undefined);
        if (layerIndex < open.activeLayerIndex) await reloadOpen();
      }
      // The download reloaded the job's layer; when that is not the shown one, show the active one again.
      else if (open.layers[open.activeLayerIndex]?.id !== open.layers[layerIndex]?.id) await reloadOpen();
    } else await reloadOpen();
  },
  log: logDiagnostic,
  now: () => Date.now(),
  announce: announceRemaining,
});

installQueue.subscribe(() => queueTick.update((n) => n + 1));

/**
 * Restores the queue when the application starts, so that jobs of an earlier run go on and the
 * remaining count the play flow waits on is rewritten, whichever screen is shown. Each stored job is
 * checked against the module list of its own version and loader; the queue still waits until a
 * version is selected, so that the module list of that version and loader (the one the screens show
 * and the queue judges the open module by) is loaded first when no screen has loaded it yet.
 */
export function restoreWithApplication(): void {
  let done = false;
  let stop: (() => void) | null = null;
  stop = selectedVersion.subscribe((version) => {
    if (done || (!version && readKey(KEYS.installQueue) !== null)) return;
    done = true;
    const loader = get(activeLoader);
    if (currentModulesKey() !== modulesStorageKey(version, loader)) loadModules(version || 'global', loader);
    installQueue.restore();
    stop?.();
  });
  if (done) stop();
}

// The Browse tab's search; its results stay while the application runs, across modules and tabs.
const searchListeners = new Set<(s: SearchState) => void>();
const search = new ModSearch({
  isOnline: () => get(isOnline),
  selectedVersion: () => get(selectedVersion),
  activeLoader: () => get(activeLoader),
  search: (query, gameVersion, loader, offset, limit) => searchModrinth({ query, gameVersion, loader, offset, limit }) as Promise<SearchAnswer>,
  onChange: (s) => searchListeners.forEach((fn) => fn(s)),
  // Only for the spacing of Enter presses: the page's monotonic clock, which no clock step moves.
  now: () => performance.now(),
});

export const browseSearch = {
  search,
  get state() {
    return search.state;
  },
  listen(fn: (s: SearchState) => void): () => void {
    searchListeners.add(fn);
    return () => searchListeners.delete(fn);
  },
};

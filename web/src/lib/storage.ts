// Every local-storage key the interface uses, in one place. Values are strings: switches "1"/"0",
// numbers as decimal text, structures as JSON.

export const KEYS = {
  uiScale: 'tolvex-ui-scale',
  unlimitedLayers: 'tolvex-unlimited-layers',
  unlimitedInstances: 'tolvex-unlimited-instances',
  ramMaxMb: 'tolvex-ram-max-mb',
  ramMinMb: 'tolvex-ram-min-mb',
  ramAdvanced: 'tolvex-ram-advanced',
  adsEnabled: 'tolvex-ads-enabled',
  companionModEnabled: 'tolvex-companion-mod-enabled',
  discordRpcEnabled: 'tolvex-discord-rpc-enabled',
  settingsTab: 'tolvex-settings-tab',
  loginTab: 'tolvex-login-tab',
  diagnostics: 'tolvex:diagnostics',
  selectedVersion: 'tolvex-selected-version',
  activeLoader: 'tolvex-active-loader',
  versionFilter: 'tolvex-version-filter',
  versionsCache: 'tolvex-versions-cache:v1',
  qjIcons: 'tolvex-qj-icons:v1',
  qjPing: 'tolvex-qj-ping:v1',
  qjServerVersions: 'tolvex-qj-server-versions:v1',
  qjSuppress: 'tolvex-qj-suppress:v1',
  quickjoinPinned: 'tolvex-quickjoin-pinned',
  quickjoinRecents: 'tolvex-quickjoin-recents',
  quickjoinSectionOrder: 'tolvex-quickjoin-section-order',
  quickjoinRefreshCursor: 'tolvex-quickjoin-refresh-cursor',
  installQueue: 'tolvex:install-queue:v2',
  installQueueRemaining: 'tolvex:install-queue-remaining',
  cloneJobs: 'tolvex:clone-jobs:v1',
  recentModuleIcons: 'tolvex:recent-module-icons:v1',
} as const;

/** "tolvex-loader-versions:v1:" + loader. */
export function loaderVersionsKey(loader: string): string {
  return `tolvex-loader-versions:v1:${loader}`;
}

export const MODULES_KEY_PREFIX = 'tolvex-modules:v3:';

/** "tolvex-modules:v3:" + version id (or "global") + ":" + loader. */
export function modulesKey(scope: string, loader: string): string {
  return `${MODULES_KEY_PREFIX}${scope}:${loader}`;
}

/**
 * Where a module list that could not be read is kept when a new list is written under its key:
 * "tolvex-modules-unreadable:v3:" + the same scope and loader.
 */
export function modulesUnreadableKey(modulesStorageKey: string): string {
  return `tolvex-modules-unreadable:v3:${modulesStorageKey.slice(MODULES_KEY_PREFIX.length)}`;
}

/** Custom window events by which screens signal each other. */
export const EVENTS = {
  moduleDragStart: 'tolvex-module-drag-start',
  moduleDragEnd: 'tolvex-module-drag-end',
  installQueueChange: 'tolvex-install-queue-change',
} as const;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    // A web view with storage disabled throws on mere access.
    return null;
  }
}

/** The stored text, or null when absent or when storage cannot be read. */
export function readKey(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes the text; throws only when storage itself refuses (full or disabled). */
export function writeKey(key: string, value: string): void {
  const s = storage();
  if (!s) throw new Error('local storage is not available');
  s.setItem(key, value);
}

/** Writes the text and reports whether storage took it; for writes whose loss is harmless. */
export function tryWriteKey(key: string, value: string): boolean {
  try {
    writeKey(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    /* nothing stored, nothing to remove */
  }
}

/** Parsed JSON of a key; absent or unparsable counts as absent (null). */
export function readJson<T = unknown>(key: string): T | null {
  const text = readKey(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

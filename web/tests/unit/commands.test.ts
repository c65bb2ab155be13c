import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installStorage } from './memory-storage';
import { errorText, setTransport } from '../../src/lib/bridge';
import * as C from '../../src/lib/commands';
import { account, accounts, activeLoader, mods, modsLayerId, modsLoading } from '../../src/lib/stores';
import { loadSettings, setCompanionModEnabled, setRamMaxMb, setRamMinMb } from '../../src/lib/settings';

// The connectivity store is replaced by a plain writable so tests can go offline.
const online = vi.hoisted(() => ({ value: true }));
vi.mock('../../src/lib/connectivity', async () => {
  const { readable } = await import('svelte/store');
  return { isOnline: readable(true, (set) => set(online.value)) };
});

type Call = { name: string; args: Record<string, unknown> };
let calls: Call[];
let answer: (name: string, args: Record<string, unknown>) => unknown;

beforeEach(() => {
  installStorage();
  loadSettings();
  online.value = true;
  calls = [];
  answer = () => null;
  setTransport({
    invoke: async (name, args) => {
      calls.push({ name, args });
      return answer(name, args);
    },
  });
  account.set(null);
  accounts.set([]);
});
afterEach(() => setTransport(null));

const keysOf = (i = 0) => Object.keys(calls[i].args);

describe('wrappers send exactly their keys, in order, with null for missing values', () => {
  const scope = { versionId: '1.21.1', moduleId: 'm', layerId: null };
  it.each([
    { name: 'cmd_get_account', run: () => C.getAccount(), keys: [] },
    { name: 'cmd_login_offline', run: () => C.loginOffline('abc'), keys: ['username'] },
    { name: 'cmd_switch_account', run: () => C.switchAccount('u'), keys: ['uuid'] },
    { name: 'cmd_remove_account', run: () => C.removeAccount('u'), keys: ['uuid'] },
    { name: 'cmd_set_discord_rpc_enabled', run: () => C.sendDiscordRpcEnabled(true), keys: ['enabled'] },
    { name: 'cmd_write_text_file', run: () => C.writeTextFile('p', 'c'), keys: ['path', 'content'] },
    { name: 'cmd_install_version', run: () => C.installVersion('1.20.1'), keys: ['versionId'] },
    { name: 'cmd_set_active_loader', run: () => C.setActiveLoader('forge'), keys: ['loader'] },
    {
      name: 'cmd_launch',
      run: () => C.launch({ versionId: '1.20.1' }),
      keys: ['versionId', 'enabledProjectIds', 'enabledFilenames', 'enabledModuleLayerIds', 'quickJoin', 'dedupResolution', 'maxMemoryMb', 'minMemoryMb', 'companionModEnabled'],
    },
    { name: 'cmd_stop_instance', run: () => C.stopInstance(42), keys: ['pid'] },
    { name: 'cmd_cancel_launch', run: () => C.cancelLaunch(), keys: [] },
    { name: 'cmd_ping_server_status', run: () => C.pingServerStatus('mc.example'), keys: ['ip'] },
    { name: 'cmd_get_mods', run: () => C.getMods({ versionId: 'v' }), keys: ['versionId', 'moduleId', 'layerId', 'layerIndex'] },
    { name: 'cmd_toggle_mod', run: () => C.toggleMod(scope, 'a.jar', false), keys: ['versionId', 'filename', 'enabled', 'moduleId', 'layerId'] },
    { name: 'cmd_delete_mod', run: () => C.deleteMod(scope, 'a.jar'), keys: ['versionId', 'filename', 'moduleId', 'layerId'] },
    { name: 'cmd_add_local_mod', run: () => C.addLocalMod(scope, '/x.jar'), keys: ['versionId', 'srcPath', 'moduleId', 'layerId'] },
    {
      name: 'cmd_copy_mod_to_module',
      run: () => C.copyModToModule({ versionId: 'v', filename: 'f', sourceModuleId: 's', targetModuleId: 't' }),
      keys: ['versionId', 'filename', 'sourceModuleId', 'sourceLayerId', 'targetModuleId', 'targetLayerId'],
    },
    {
      name: 'cmd_clone_module_mods',
      run: () => C.cloneModuleMods({ versionId: 'v', sourceModuleId: 's', targetModuleId: 't', fallbackFilenames: [] }),
      keys: ['versionId', 'sourceModuleId', 'sourceLayerId', 'targetModuleId', 'targetLayerId', 'fallbackFilenames', 'onlyFilenames'],
    },
    { name: 'cmd_sync_inherited_layer', run: () => C.syncInheritedLayer('v', 'm', 'a', 'b'), keys: ['versionId', 'moduleId', 'sourceLayerId', 'targetLayerId'] },
    { name: 'cmd_check_delete_deps', run: () => C.checkDeleteDeps(scope, ['a.jar']), keys: ['versionId', 'filenames', 'moduleId', 'layerId', 'extraLayerIds'] },
    { name: 'cmd_check_disable_deps', run: () => C.checkDisableDeps(scope, ['a.jar']), keys: ['versionId', 'filenames', 'moduleId', 'layerId', 'extraLayerIds'] },
    { name: 'cmd_search_modrinth', run: () => C.searchModrinth({ query: 'sodium' }), keys: ['query', 'gameVersion', 'loader', 'offset', 'limit'] },
    { name: 'cmd_get_mod_versions', run: () => C.getModVersions('p', 'v', 'fabric'), keys: ['projectId', 'gameVersion', 'loader'] },
    { name: 'cmd_plan_mod_install', run: () => C.planModInstall('p', 'v', 'fabric'), keys: ['projectId', 'gameVersion', 'loader'] },
    {
      name: 'cmd_download_mod',
      run: () => C.downloadMod({ projectId: 'p', gameVersion: 'g', loader: 'l', mcVersionId: 'v' }),
      keys: ['projectId', 'gameVersion', 'loader', 'mcVersionId', 'moduleId', 'layerId'],
    },
    {
      name: 'cmd_download_mod_exact',
      run: () => C.downloadModExact({ versionId: 'x', mcVersionId: 'v', projectId: 'p', loader: 'l' }),
      keys: ['versionId', 'mcVersionId', 'moduleId', 'layerId', 'projectId', 'loader'],
    },
    { name: 'cmd_validate_import_source', run: () => C.validateImportSource('prism', '/r'), keys: ['launcher', 'root'] },
    { name: 'cmd_apply_import_files', run: () => C.applyImportFiles('/s', 'worlds', []), keys: ['sourceDir', 'category', 'decisions'] },
    { name: 'cmd_identify_import_mods', run: () => C.identifyImportMods('/m', null, null), keys: ['sourceModsDir', 'knownLoader', 'knownVersion'] },
    {
      name: 'cmd_copy_import_mods',
      run: () => C.copyImportMods({ sourceModsDir: '/m', versionId: 'v', candidates: [], filenames: [] }),
      keys: ['sourceModsDir', 'versionId', 'moduleId', 'layerId', 'candidates', 'filenames'],
    },
  ])('$name', async ({ name, run, keys }) => {
    await run().catch(() => undefined);
    expect(calls[0].name).toBe(name);
    expect(keysOf(0)).toEqual(keys);
    for (const k of keys) expect(calls[0].args[k]).not.toBeUndefined();
  });

  it('launch takes memory and the companion switch from the settings', async () => {
    setRamMaxMb(4096);
    setRamMinMb(1024);
    setCompanionModEnabled(false);
    await C.launch({ versionId: '1.20.1', quickJoin: { kind: 'server', ipOrFolder: 'a' } });
    expect(calls[0].args).toMatchObject({ maxMemoryMb: 4096, minMemoryMb: 1024, companionModEnabled: false, enabledFilenames: null });
  });

  it('search sends offset 0 and limit 20 unless given', async () => {
    await C.searchModrinth({ query: 'x' });
    await C.searchModrinth({ query: 'x', offset: 40, limit: 30 });
    expect(calls.map((c) => [c.args.offset, c.args.limit])).toEqual([
      [0, 20],
      [40, 30],
    ]);
  });
});

describe('online guard and error texts', () => {
  it.each([
    { name: 'install', run: () => C.installVersion('1.20.1') },
    { name: 'ping', run: () => C.pingServerStatus('a') },
    { name: 'search', run: () => C.searchModrinth({ query: 'a' }) },
    { name: 'versions', run: () => C.getModVersions('p', 'v', 'l') },
    { name: 'plan', run: () => C.planModInstall('p', 'v', 'l') },
    { name: 'download', run: () => C.downloadMod({ projectId: 'p', gameVersion: 'g', loader: 'l', mcVersionId: 'v' }) },
    { name: 'download exact', run: () => C.downloadModExact({ versionId: 'x', mcVersionId: 'v', projectId: 'p', loader: 'l' }) },
  ])('$name refuses while offline without calling the core', async ({ run }) => {
    online.value = false;
    const failure = await Promise.resolve()
      .then(run)
      .then(() => null, (e) => e);
    expect(errorText(failure)).toBe('Error: No internet connection');
    expect(calls).toEqual([]);
  });

  it('a core rejection is shown exactly as its text', async () => {
    answer = () => {
      throw 'Username must be 3–16 characters';
    };
    const failure = await C.loginOffline('ab').catch((e) => e);
    expect(errorText(failure)).toBe('Username must be 3–16 characters');
  });
});

describe('account wrappers', () => {
  const a = { uuid: 'u1', username: 'abc', account_type: 'offline' };
  it('login sets the account, then reloads the list', async () => {
    answer = (name) => (name === 'cmd_login_offline' ? a : [a]);
    await C.loginOffline('abc');
    expect(get(account)).toEqual(a);
    expect(get(accounts)).toEqual([a]);
    expect(calls.map((c) => c.name)).toEqual(['cmd_login_offline', 'cmd_get_accounts']);
  });

  it('a failed login leaves both stores unchanged', async () => {
    answer = () => {
      throw 'Save failed';
    };
    await expect(C.loginOffline('abc')).rejects.toBe('Save failed');
    expect(get(account)).toBeNull();
    expect(get(accounts)).toEqual([]);
  });

  it('removing the last account sets null', async () => {
    account.set(a);
    answer = (name) => (name === 'cmd_remove_account' ? null : []);
    await C.removeAccount('u1');
    expect(get(account)).toBeNull();
  });

  it('get_active_loader sets the store', async () => {
    answer = () => 'forge';
    await C.getActiveLoader();
    expect(get(activeLoader)).toBe('forge');
  });
});

describe('system RAM', () => {
  it.each([
    { value: 16384, want: 16384 },
    { value: 0, want: null },
    { value: null, want: null },
    { value: '8192', want: null },
    { value: Number.POSITIVE_INFINITY, want: null },
  ])('$value → $want', async ({ value, want }) => {
    answer = () => value;
    expect(await C.loadSystemRam()).toBe(want);
  });
});

describe('mods listing', () => {
  it('only the latest of overlapping listings is stored, whichever answers first', async () => {
    const pending: Array<{ layerId: unknown; resolve: (v: unknown) => void }> = [];
    setTransport({
      invoke: (_name, args) => new Promise((resolve) => pending.push({ layerId: args.layerId, resolve })),
    });
    const first = C.listMods({ versionId: 'v', moduleId: 'm', layerId: 'L1' });
    const second = C.listMods({ versionId: 'v', moduleId: 'm', layerId: 'L2' });
    expect(get(modsLoading)).toBe(true);
    pending[1].resolve([{ filename: 'two.jar', enabled: true }]);
    await second;
    pending[0].resolve([{ filename: 'one.jar', enabled: true }]);
    await first;
    expect(get(mods)).toEqual([{ filename: 'two.jar', enabled: true }]);
    expect(get(modsLayerId)).toBe('L2');
    expect(get(modsLoading)).toBe(false);
  });

  it('a listing asked for ahead shows at once on the open, and the fresh one replaces it', async () => {
    const scope = { versionId: 'v', moduleId: 'm', layerId: 'L1', layerIndex: 0 };
    const pending: Array<(v: unknown) => void> = [];
    setTransport({ invoke: async () => [{ filename: 'old.jar', enabled: true }] });
    await C.listAhead(scope);
    setTransport({ invoke: () => new Promise((ok) => pending.push(ok)) });
    const open = C.listMods(scope);
    // Before the fresh answer: the early rows, still loading (nothing acts on a finished listing),
    // and the fresh listing is asked for only after they have been drawn.
    expect(get(mods)).toEqual([{ filename: 'old.jar', enabled: true }]);
    expect(get(modsLayerId)).toBe('L1');
    expect(get(modsLoading)).toBe(true);
    await Promise.resolve();
    expect(pending).toHaveLength(0);
    await vi.waitFor(() => expect(pending).toHaveLength(1), { timeout: 1000 });
    pending[0]([{ filename: 'old.jar', enabled: true }, { filename: 'new.jar', enabled: true }]);
    await open;
    expect(get(mods).map((r) => r.filename)).toEqual(['old.jar', 'new.jar']);
    expect(get(modsLoading)).toBe(false);
  });

  it('an early listing serves one open, in time, and none made before another listing', async () => {
    const scope = { versionId: 'v', moduleId: 'm', layerId: 'L1', layerIndex: 0 };
    const other = { versionId: 'v', moduleId: 'n', layerId: 'L9', layerIndex: 0 };
    const early = [{ filename: 'early.jar', enabled: true }];
    const never = () => new Promise(() => undefined);
    const shownAtOpen = async (prepare: () => Promise<void>) => {
      setTransport({ invoke: async () => early });
      await prepare();
      mods.set([]);
      setTransport({ invoke: never });
      void C.listMods(scope);
      return get(mods).length > 0;
    };
    expect(await shownAtOpen(() => C.listAhead(scope))).toBe(true);
    // Taken once: the next open waits for its listing.
    expect(await shownAtOpen(async () => undefined)).toBe(false);
    // Any other listing drops it: the change it followed may have touched this layer too.
    expect(
      await shownAtOpen(async () => {
        await C.listAhead(scope);
        await C.listMods(other);
      }),
    ).toBe(false);
    // Too old.
    let clock = 1_000;
    expect(
      await shownAtOpen(async () => {
        await C.listAhead(scope, () => clock);
        clock += C.LISTING_AHEAD_MS;
        vi.spyOn(Date, 'now').mockReturnValue(clock);
      }),
    ).toBe(false);
    vi.restoreAllMocks();
  });

  it('an open while the listing asked for ahead is still on its way waits for it rather than asking beside it', async () => {
    const scope = { versionId: 'v', moduleId: 'm', layerId: 'L1', layerIndex: 0 };
    const rows = [{ filename: 'a.jar', enabled: true }];
    const pending: Array<(v: unknown) => void> = [];
    setTransport({ invoke: () => new Promise((ok) => pending.push(ok)) });
    const ahead = C.listAhead(scope);
    const open = C.listMods(scope);
    await Promise.resolve();
    expect(pending).toHaveLength(1);
    pending[0](rows);
    await vi.waitFor(() => expect(get(mods)).toEqual(rows));
    expect(get(modsLoading)).toBe(true);
    // The fresh listing still follows, once the cards have been drawn.
    await vi.waitFor(() => expect(pending).toHaveLength(2), { timeout: 1000 });
    pending[1](rows);
    await Promise.all([ahead, open]);
    expect(get(modsLoading)).toBe(false);

    // A listing of another scope in between may have made it stale: the open asks at once.
    pending.length = 0;
    void C.listAhead({ ...scope, layerId: 'L2' });
    void C.listMods({ versionId: 'v', moduleId: 'n', layerId: 'L9' });
    void C.listMods({ ...scope, layerId: 'L2' });
    await Promise.resolve();
    expect(pending).toHaveLength(3);
  });

  it('a listing without a version does nothing', async () => {
    await C.listMods({ versionId: '' });
    expect(calls).toEqual([]);
  });

  it('bulk toggle collects one line per failed file, after relisting', async () => {
    answer = (name, args) => {
      if (name === 'cmd_toggle_mod' && args.filename !== 'ok.jar') throw `Mod ${args.filename} not found for toggle`;
      return [];
    };
    const failure = await C.toggleModsBulk({ versionId: 'v' }, ['a.jar', 'ok.jar', 'b.jar'], false).catch((e) => e);
    expect(errorText(failure)).toBe('a.jar: Mod a.jar not found for toggle\nb.jar: Mod b.jar not found for toggle');
    expect(calls.at(-1)!.name).toBe('cmd_get_mods');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installStorage } from './memory-storage';
import { setTransport } from '../../src/lib/bridge';
import { installFakeCore, type FakeCore } from './fake-core';
import * as B from '../../src/lib/backup';
import { readModules, writeModules, type ModuleDef } from '../../src/lib/modules';
import { loadSettings, setUiScale, setUnlimitedLayers, uiScale, unlimitedLayers } from '../../src/lib/settings';
import { layerDef, moduleDef } from './module-fixture';

const online = vi.hoisted(() => ({ value: true }));
vi.mock('../../src/lib/connectivity', async () => {
  const { readable } = await import('svelte/store');
  return { isOnline: readable(true, (set) => set(online.value)) };
});

let core: FakeCore;

beforeEach(() => {
  installStorage();
  loadSettings();
  online.value = true;
  core = installFakeCore();
  let n = 0;
  B.setImportIdSources(() => 1700000000000, () => ((n++ % 36) + 0.5) / 36);
});
afterEach(() => setTransport(null));

const layer = (id: string, name = id, inheritBelow = false) => layerDef(id, { name, inheritBelow });
const mod = (id: string, name: string, layers = [layer(`${id}-l0`, 'Default')], extra: Partial<ModuleDef> = {}): ModuleDef =>
  moduleDef({ id, name, layers, layerMode: 'single', ...extra });
const listed = (filename: string, p: string | null, v: string | null, loader: string | null, enabled = true) => ({
  filename,
  enabled,
  project_id: p,
  version_id: v,
  loader,
});

describe('buildBackup', () => {
  it('covers Fabric then Forge versions with saved mods, keeps catalogue mods and counts local ones', async () => {
    writeModules('1.20.1', 'fabric', [
      mod('a', ' PvP ', [{ ...layer('a0', 'Base'), modProjectIds: ['p1'] }, { ...layer('a1', 'Extra', true), modFilenames: ['local.jar'] }], { layerMode: 'inherit' }),
    ]);
    writeModules('1.20.1', 'forge', [mod('f', 'Forge one', [{ ...layer('f0'), modProjectIds: ['p9'] }])]);
    writeModules('1.21.1', 'vanilla', [mod('v', 'Never exported', [{ ...layer('v0'), modProjectIds: ['p7'] }])]);
    writeModules('global', 'fabric', [mod('g', 'Global', [{ ...layer('g0'), modProjectIds: ['p8'] }])]);
    core.answer = (name, args) => {
      if (name === 'plugin:app|version') return '0.0.37-preview';
      if (name !== 'cmd_get_mods') return null;
      if (args.layerId === 'a0') return [listed('sodium.jar', 'AANobbMI', 'v1', 'fabric'), listed('off.jar', 'P2', 'v2', 'fabric', false)];
      if (args.layerId === 'a1') return [listed('local.jar', null, null, null), listed('half.jar', 'P3', null, 'fabric')];
      if (args.layerId === 'f0') return [listed('jei.jar', 'u6dRKJwZ', 'v9', 'forge')];
      return [];
    };
    const progress: string[] = [];
    const backup = await B.buildBackup({ kind: 'all' }, true, (t) => progress.push(t));
    expect(Object.keys(backup)).toEqual(['tolvexBackupVersion', 'exportedAt', 'appVersion', 'versions', 'skippedLocalMods', 'settings']);
    expect(backup.tolvexBackupVersion).toBe(2);
    expect(backup.exportedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(backup.appVersion).toBe('0.0.37-preview');
    expect(Object.keys(backup.versions)).toEqual(['1.20.1']);
    const [fabric, forge] = backup.versions['1.20.1'];
    expect(Object.keys(fabric)).toEqual(['name', 'icon', 'color', 'loader', 'layerMode', 'layers']);
    expect(fabric).toMatchObject({ name: ' PvP ', loader: 'fabric', layerMode: 'inherit' });
    expect(fabric.layers).toEqual([
      { name: 'Base', inheritBelow: false, mods: [{ projectId: 'AANobbMI', versionId: 'v1', loader: 'fabric', enabled: true }, { projectId: 'P2', versionId: 'v2', loader: 'fabric', enabled: false }] },
      { name: 'Extra', inheritBelow: true, mods: [] },
    ]);
    expect(forge.loader).toBe('forge');
    expect(backup.skippedLocalMods).toBe(2);
    expect(backup.settings).toEqual({ uiScale: 100, unlimitedLayers: false });
    expect(progress).toEqual(['Reading PvP...', 'Reading Forge one...']);
    expect(B.backupText(backup)).toContain('\n  "tolvexBackupVersion": 2,\n');
  });

  it('takes the chosen modules of one version for the specific scope, and "unknown" when the host has no version', async () => {
    writeModules('1.20.1', 'fabric', [mod('a', 'A'), mod('b', ''), mod('c', 'C')]);
    core.answer = (name) => {
      if (name === 'plugin:app|version') throw 'no version';
      return [];
    };
    const progress: string[] = [];
    const backup = await B.buildBackup({ kind: 'specific', versionId: '1.20.1', loader: 'fabric', moduleIds: ['c', 'b'] }, false, (t) => progress.push(t));
    expect(backup.versions['1.20.1'].map((m) => m.name)).toEqual(['', 'C']);
    expect(progress).toEqual(['Reading Untitled module...', 'Reading C...']);
    expect(backup.appVersion).toBe('unknown');
    expect('settings' in backup).toBe(false);
  });

  it('fails with the core text when a listing fails', async () => {
    writeModules('1.20.1', 'fabric', [mod('a', 'A')]);
    core.answer = () => {
      throw 'Invalid version id: x';
    };
    await expect(B.buildBackup({ kind: 'specific', versionId: '1.20.1', loader: 'fabric', moduleIds: ['a'] }, false, () => {})).rejects.toBe('Invalid version id: x');
  });

  it.each([
    [{ kind: 'all' } as B.ExportScope, 'tolvex-backup.json'],
    [{ kind: 'specific', versionId: '1.20.1', loader: 'fabric', moduleIds: [] } as B.ExportScope, 'tolvex-backup-1.20.1-fabric.json'],
  ])('proposes the file name %#', (scope, name) => expect(B.backupFileName(scope)).toBe(name));
});

const goodModule = (name = 'PvP', mods: unknown[] = []) => ({
  name,
  icon: 'mc:diamond_sword',
  color: 'red',
  loader: 'fabric',
  layerMode: 'multi',
  layers: [{ name: 'Base', inheritBelow: false, mods }],
});
const file = (versions: unknown, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ tolvexBackupVersion: 2, exportedAt: '2026-01-01T00:00:00.000Z', appVersion: 'x', versions, skippedLocalMods: 0, ...extra });

describe('parseBackup checks the whole file before anything is stored', () => {
  it.each([
    ['not JSON', '{', B.NOT_A_BACKUP],
    ['null', 'null', B.NOT_A_BACKUP],
    ['an array', '[]', B.NOT_A_BACKUP],
    ['no versions', JSON.stringify({ tolvexBackupVersion: 2 }), B.NOT_A_BACKUP],
    ['a text format version', JSON.stringify({ tolvexBackupVersion: '2', versions: {} }), B.NOT_A_BACKUP],
    ['versions as a list', JSON.stringify({ tolvexBackupVersion: 2, versions: [1] }), 'This backup file is damaged: versions is not an object.'],
    ['a module list that is an object', file({ '1.20.1': {} }), 'This backup file is damaged: versions["1.20.1"] is not a list.'],
    ['a name that is a number', file({ '1.20.1': [{ ...goodModule(), name: 5 }] }), 'This backup file is damaged: versions["1.20.1"][0].name is not a text.'],
    ['layers missing', file({ '1.20.1': [{ name: 'x' }] }), 'This backup file is damaged: versions["1.20.1"][0].layers is not a list.'],
    ['a bad loader', file({ '1.20.1': [{ ...goodModule(), loader: 'quilt' }] }), 'This backup file is damaged: versions["1.20.1"][0].loader is not "fabric" or "forge".'],
    ['a mod without project', file({ '1.20.1': [goodModule('x', [{ versionId: 'v', loader: 'fabric', enabled: true }])] }), 'This backup file is damaged: versions["1.20.1"][0].layers[0].mods[0].projectId is not a non-empty text.'],
    ['a mod enabled as text', file({ '1.20.1': [goodModule('x', [{ projectId: 'p', versionId: 'v', loader: 'fabric', enabled: 'yes' }])] }), 'This backup file is damaged: versions["1.20.1"][0].layers[0].mods[0].enabled is not true or false.'],
    ['settings scale as text', file({}, { settings: { uiScale: '100', unlimitedLayers: true } }), 'This backup file is damaged: settings.uiScale is not a number.'],
  ])('refuses %s', (_what, text, message) => {
    expect(() => B.parseBackup(text)).toThrowError(message);
  });

  it('accepts any format number, skips version keys that are not plain names, and replaces foreign icons and colours', () => {
    const text = file(
      {
        '1.20.1': [
          { ...goodModule('A'), icon: 'url:https://evil.example/x.png', color: 'enabled ghost' },
          { ...goodModule('B'), icon: 'file:C:\\Users\\me\\pic.png', color: 'x'.repeat(100_000) },
          goodModule('C'),
        ],
        '../../escape': [goodModule('D')],
        '.': [goodModule('E')],
        'C:evil': [goodModule('F')],
      },
      { tolvexBackupVersion: 7 },
    );
    const { backup, skippedVersions } = B.parseBackup(text);
    expect(Object.keys(backup.versions)).toEqual(['1.20.1']);
    expect(skippedVersions).toEqual(['../../escape', '.', 'C:evil']);
    expect(backup.versions['1.20.1'].map((m) => m.icon)).toEqual([B.DEFAULT_IMPORT_ICON, B.DEFAULT_IMPORT_ICON, 'mc:diamond_sword']);
    // A colour is a style class of the card: only the ones the styles know are stored.
    expect(backup.versions['1.20.1'].map((m) => m.color)).toEqual(['violet', 'violet', 'red']);
  });
});

describe('findNameConflicts', () => {
  it('compares trimmed lower-case names with the stored modules of the same version and loader only', () => {
    writeModules('1.20.1', 'fabric', [mod('s1', 'PVP')]);
    writeModules('1.21.1', 'fabric', [mod('s2', 'Other'), mod('s3', 'pvp')]);
    writeModules('1.21.1', 'forge', [mod('s4', 'PvP')]);
    const { backup } = B.parseBackup(
      file({ '1.20.1': [goodModule('PvP'), goodModule('  ')], '1.21.1': [goodModule('pvp '), { ...goodModule('PvP'), loader: 'forge' }, goodModule('Fresh')] }),
    );
    expect(B.findNameConflicts(backup)).toEqual([
      { versionId: '1.20.1', loader: 'fabric', moduleIndex: 0, incomingName: 'PvP', existingModuleId: 's1' },
      { versionId: '1.21.1', loader: 'fabric', moduleIndex: 0, incomingName: 'pvp ', existingModuleId: 's3' },
      { versionId: '1.21.1', loader: 'forge', moduleIndex: 1, incomingName: 'PvP', existingModuleId: 's4' },
    ]);
  });
});

describe("the launcher's companion is no mod of the user's", () => {
  it('a backup leaves it out (not even as a local mod), and an older backup naming it does not fetch it', async () => {
    writeModules('1.21.1', 'fabric', [mod('a', 'A', [{ ...layer('a0'), modProjectIds: ['p1'], modFilenames: ['tolvex-companion-0.1.0.jar'] }])]);
    core.answer = (name) =>
      name === 'cmd_get_mods'
        ? [listed('tolvex-companion-0.1.0.jar', 'tolvex-companion', '0.1.0', 'fabric'), listed('sodium.jar', 'p1', 'v1', 'fabric')]
        : null;
    const backup = await B.buildBackup({ kind: 'all' }, false, () => undefined);
    expect(backup.versions['1.21.1'][0].layers[0].mods.map((m) => m.projectId)).toEqual(['p1']);
    expect(backup.skippedLocalMods).toBe(0);

    core.calls.length = 0;
    core.answer = (name, args) => (name === 'cmd_download_mod_exact' ? `${args.projectId}.jar` : null);
    const old = [
      { projectId: 'tolvex-companion', versionId: '0.1.0', loader: 'fabric', enabled: true },
      { projectId: 'p1', versionId: 'v1', loader: 'fabric', enabled: true },
    ];
    const { backup: parsed } = B.parseBackup(file({ '1.21.1': [goodModule('Old', old)] }));
    const progress: B.ImportProgress[] = [];
    const result = await B.importBackup(parsed, {}, false, (p) => progress.push(p));
    expect(result.modsFailed).toEqual([]);
    expect(result.modsInstalled).toBe(1);
    expect(core.calls.filter((c) => c.name === 'cmd_download_mod_exact').map((c) => c.args.projectId)).toEqual(['p1']);
    expect(progress.at(-1)).toMatchObject({ modIndex: 1, totalMods: 1 });
  });
});

it('names a backup brings in are cut as renaming cuts them: 48 characters for a module, 32 for a layer', async () => {
  const entry = { ...goodModule(`  ${'M'.repeat(60)}  `), layers: [{ name: ` ${'L'.repeat(40)}`, inheritBelow: false, mods: [] }] };
  const { backup } = B.parseBackup(file({ '1.20.1': [entry] }));
  await B.importBackup(backup, {}, false, () => undefined);
  const [m] = readModules('1.20.1', 'fabric');
  expect(m.name).toBe('M'.repeat(48));
  expect(m.layers[0].name).toBe('L'.repeat(32));
});

describe('importBackup', () => {
  const twoMods = [
    { projectId: 'AANobbMI', versionId: 'v1', loader: 'fabric', enabled: true },
    { projectId: 'P2', versionId: 'v2', loader: 'fabric', enabled: false },
  ];

  it('creates modules switched off with generated ids, installs the exact versions, records them and switches off disabled mods', async () => {
    core.answer = (name, args) => (name === 'cmd_download_mod_exact' ? `${args.projectId}.jar` : null);
    const { backup } = B.parseBackup(file({ '1.20.1': [goodModule('PvP', twoMods)] }, { settings: { uiScale: 120, unlimitedLayers: true } }));
    const progress: B.ImportProgress[] = [];
    const result = await B.importBackup(backup, {}, true, (p) => progress.push(p));
    expect(result).toEqual({ modulesImported: 1, modulesSkipped: 0, modsInstalled: 2, modsFailed: [] });
    const [m] = readModules('1.20.1', 'fabric');
    expect(m.id).toMatch(/^imported-1700000000000-1201-0-[0-9a-z]{5}$/);
    expect(m.layers[0].id).toMatch(/^layer-1700000000000-1201-0-0-[0-9a-z]{5}$/);
    expect(m).toMatchObject({ name: 'PvP', icon: 'mc:diamond_sword', color: 'red', enabled: false, layerMode: 'multi' });
    expect(m.layers[0].modProjectIds).toEqual(['AANobbMI', 'P2']);
    const downloads = core.calls.filter((c) => c.name === 'cmd_download_mod_exact');
    expect(downloads.map((c) => c.args)).toEqual([
      { versionId: 'v1', mcVersionId: '1.20.1', moduleId: m.id, layerId: m.layers[0].id, projectId: 'AANobbMI', loader: 'fabric' },
      { versionId: 'v2', mcVersionId: '1.20.1', moduleId: m.id, layerId: m.layers[0].id, projectId: 'P2', loader: 'fabric' },
    ]);
    const toggles = core.calls.filter((c) => c.name === 'cmd_toggle_mod');
    expect(toggles.map((c) => c.args)).toEqual([{ versionId: '1.20.1', filename: 'P2.jar', enabled: false, moduleId: m.id, layerId: m.layers[0].id }]);
    expect(progress.map((p) => [p.moduleIndex, p.modIndex, p.totalMods])).toEqual([[1, 0, 2], [1, 1, 2], [1, 2, 2]]);
    expect(get(uiScale)).toBe(120);
    expect(get(unlimitedLayers)).toBe(true);
  });

  it('overwrite keeps the existing ids and moves the module to the end; skip counts; failures are collected and the import goes on', async () => {
    setUiScale(100);
    setUnlimitedLayers(false);
    writeModules('1.20.1', 'fabric', [mod('keep', 'PVP', [layer('L0'), layer('L1')]), mod('other', 'Other')]);
    core.answer = (name, args) => {
      if (name !== 'cmd_download_mod_exact') return null;
      if (args.projectId === 'P2') throw 'No compatible version for P2 (fabric on 1.20.1)';
      return 'x.jar';
    };
    const { backup } = B.parseBackup(file({ '1.20.1': [goodModule('pvp', twoMods), goodModule('Skipped me')] }, { settings: { uiScale: 150, unlimitedLayers: true } }));
    const result = await B.importBackup(backup, { '1.20.1::0': 'overwrite', '1.20.1::1': 'skip' }, false, () => {});
    expect(result).toEqual({
      modulesImported: 1,
      modulesSkipped: 1,
      modsInstalled: 1,
      modsFailed: [{ projectId: 'P2', error: 'No compatible version for P2 (fabric on 1.20.1)' }],
    });
    const list = readModules('1.20.1', 'fabric');
    expect(list.map((m) => m.id)).toEqual(['other', 'keep']);
    expect(list[1].layers.map((l) => l.id)).toEqual(['L0']);
    expect(list[1].name).toBe('pvp');
    expect(get(uiScale)).toBe(100); // settings not applied when not asked
  });

  it('"Create as new copy" names each copy apart from the module it clashes with: (copy), (copy 2)…, within 48 characters', async () => {
    const long = 'N'.repeat(48);
    writeModules('1.20.1', 'fabric', [mod('a', 'PvP'), mod('b', 'pvp (copy)'), mod('c', long), mod('d', '')]);
    const { backup } = B.parseBackup(
      file({ '1.20.1': [goodModule('PvP'), goodModule(' PVP '), goodModule('Fresh'), goodModule(long), goodModule('')] }),
    );
    await B.importBackup(backup, {}, false, () => undefined);
    const names = readModules('1.20.1', 'fabric').map((m) => m.name);
    expect(names.slice(4)).toEqual(['PvP (copy 2)', 'PVP (copy 3)', 'Fresh', `${'N'.repeat(41)} (copy)`, '']);
    expect(new Set(names.map((n) => n.toLowerCase())).size).toBe(names.length - 1); // only the two untitled ones alike
  });

  it('fails every mod with the online guard text while offline, but still creates the module', async () => {
    online.value = false;
    const { backup } = B.parseBackup(file({ '1.20.1': [goodModule('PvP', twoMods)] }));
    const result = await B.importBackup(backup, {}, false, () => {});
    expect(result.modsFailed.map((f) => f.error)).toEqual(['Error: No internet connection', 'Error: No internet connection']);
    expect(readModules('1.20.1', 'fabric')).toHaveLength(1);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { installStorage } from './memory-storage';
import { installFakeCore } from './fake-core';
import {
  decisionList,
  foundLauncher,
  importModsAsModule,
  initialDecisions,
  launcherNote,
  modNote,
  modsTarget,
  planRowNote,
  reviewHint,
  runQueue,
  sourceMissingReason,
  wrongLoader,
  type Category,
} from '../../src/lib/import-wizard';
import { readModules } from '../../src/lib/modules';

describe('the wizard rules', () => {
  it.each([
    [['mods', 'options', 'worlds'], ['worlds', 'options', 'mods']],
    [['resourcepacks', 'worlds'], ['worlds', 'resourcepacks']],
    [['shaderpacks', 'servers', 'mods', 'options', 'resourcepacks', 'worlds'], ['worlds', 'servers', 'resourcepacks', 'shaderpacks', 'options', 'mods']],
  ])('ticked %j run as %j', (ticked, want) => {
    expect(runQueue(new Set(ticked as Category[]))).toEqual(want);
  });

  it.each([
    [true, 0, 'Detecting…'],
    [false, 0, 'Not found automatically'],
    [false, 1, 'Found'],
    [false, 3, '3 profiles found'],
  ])('launcher note while detecting=%s with %d sources', (detecting, n, text) => {
    expect(launcherNote(detecting, n)).toBe(text);
  });

  it.each([
    { found: [], want: null },
    { found: ['lunar', 'lunar'], want: 'lunar' },
    { found: ['vanilla', 'dawn'], want: null },
  ] as const)('detection finding $found preselects $want', ({ found, want }) => {
    expect(foundLauncher(found.map((launcher) => ({ launcher })))).toBe(want);
  });

  it.each([
    { detecting: true, launcher: null, n: 0, want: 'Looking for other launchers…' },
    { detecting: false, launcher: null, n: 0, want: 'Pick the launcher to import from to continue.' },
    { detecting: false, launcher: 'lunar', n: 2, want: 'Pick one of the 2 profiles found to continue.' },
    { detecting: false, launcher: 'dawn', n: 0, want: 'Dawn Client was not found automatically — browse to its folder to continue.' },
  ] as const)('Continue disabled with launcher $launcher and $n sources says why', ({ detecting, launcher, n, want }) => {
    expect(sourceMissingReason(detecting, launcher, n)).toBe(want);
  });

  it.each([
    { item: { sizeBytes: 131, conflict: true }, want: '131 B · Already exists in Tolvex' },
    { item: { sizeBytes: 131, conflict: false }, want: '131 B' },
    { item: { conflict: true }, want: 'Already exists in Tolvex' },
    { item: { conflict: false }, want: '' },
  ])('plan row note $want', ({ item, want }) => {
    expect(planRowNote(item)).toBe(want);
  });

  it.each([
    { plan: [], want: 'Worlds — 0 found.' },
    { plan: [{ key: 'a', label: 'A', conflict: false, sizeBytes: 2048 }], want: 'Worlds — 1 found, 2.0 KB total.' },
    {
      plan: [
        { key: 'a', label: 'A', conflict: true },
        { key: 'b', label: 'B', conflict: false, sizeBytes: 0 },
      ],
      want: 'Worlds — 2 found. Items already in Tolvex are flagged; choose what to do with each.',
    },
  ])('review hint $want', ({ plan, want }) => {
    expect(reviewHint('worlds', plan)).toBe(want);
  });

  it('conflicts start as skip, and a missing decision is sent as skip', () => {
    const plan = [
      { key: 'old', label: 'Old', conflict: true },
      { key: 'new', label: 'New', conflict: false },
      { key: 'late', label: 'Late', conflict: false },
    ];
    const d = initialDecisions(plan);
    expect(d).toEqual({ old: 'skip', new: 'copy', late: 'copy' });
    d.old = 'overwrite';
    delete (d as Record<string, unknown>).late;
    expect(decisionList(plan, d)).toEqual([
      { key: 'old', resolution: 'overwrite' },
      { key: 'new', resolution: 'copy' },
      { key: 'late', resolution: 'skip' },
    ]);
  });

  it.each([
    { loader: 'forge', version: '1.20.1', want: { loader: 'forge', version: '1.20.1', bothDetected: true, editing: false } },
    { loader: 'quilt', version: '1.21', want: { loader: 'fabric', version: '1.21', bothDetected: true, editing: false } },
    { loader: 'fabric', version: null, want: { loader: 'fabric', version: '', bothDetected: false, editing: true } },
    { loader: null, version: null, want: { loader: 'fabric', version: '', bothDetected: false, editing: true } },
  ])('target for $loader / $version', ({ loader, version, want }) => {
    const t = modsTarget(loader, version, [
      { filename: 'a.jar', matched: true },
      { filename: 'b.jar', matched: true, loaderMismatch: true },
      // Not in the catalogue, made for the other loader than the target: left unticked.
      { filename: 'c.jar', matched: false, loaders: [want.loader === 'forge' ? 'fabric' : 'forge'] },
      { filename: 'd.jar', matched: false, loaders: [] },
    ]);
    expect({ loader: t.loader, version: t.version, bothDetected: t.bothDetected, editing: t.editing }).toEqual(want);
    expect([...t.chosen]).toEqual(['a.jar', 'd.jar']);
  });

  it.each([
    [{ filename: 'a', matched: true, loaderMismatch: true }, 'Not built for Forge — importing anyway may not work'],
    [{ filename: 'a', matched: false }, 'Not found on Modrinth — will import as a local file'],
    [{ filename: 'a', matched: false, loaders: [] }, 'Not found on Modrinth — will import as a local file'],
    [{ filename: 'a', matched: false, loaders: ['forge'], loaderMismatch: true }, 'Not found on Modrinth — will import as a local file'],
    [{ filename: 'a', matched: false, loaders: ['fabric', 'forge'] }, 'Not found on Modrinth — will import as a local file'],
    [{ filename: 'a', matched: false, loaders: ['fabric'] }, 'Not found on Modrinth, and made for Fabric — it will not load with Forge'],
    [{ filename: 'a', matched: true }, null],
    [{ filename: 'a', matched: true, loaders: ['fabric'] }, null],
  ])('mod note for Forge %j', (c, note) => {
    expect(modNote(c, 'forge')).toBe(note);
  });

  it('a jar made for another loader is marked against the target the user picks, not the one detected', () => {
    const forgeJar = { filename: 'oldore.jar', matched: false, loaders: ['forge'], loaderMismatch: true };
    expect(wrongLoader(forgeJar, 'fabric')).toBe(true);
    expect(modNote(forgeJar, 'fabric')).toBe('Not found on Modrinth, and made for Forge — it will not load with Fabric');
    expect(wrongLoader(forgeJar, 'forge')).toBe(false);
  });
});

describe('importModsAsModule', () => {
  beforeEach(() => installStorage());

  it('copies into a new disabled module with one layer and tracks matches by project', async () => {
    const core = installFakeCore();
    core.answer = () => 2;
    const candidates = [
      { filename: 'sodium.jar', matched: true, projectId: 'AANobbMI', title: 'Sodium' },
      { filename: 'local.jar', matched: false },
      { filename: 'left-out.jar', matched: true, projectId: 'P2' },
    ];
    const r = await importModsAsModule({
      modsDir: '/src/mods',
      versionId: '1.21.1',
      loader: 'fabric',
      name: 'Imported from Lunar',
      candidates,
      filenames: ['sodium.jar', 'local.jar'],
      now: () => 42,
    });
    expect(r).toEqual({ moduleId: 'imported-42', copied: 2 });
    expect(core.calls).toEqual([
      {
        name: 'cmd_copy_import_mods',
        args: {
          sourceModsDir: '/src/mods',
          versionId: '1.21.1',
          moduleId: 'imported-42',
          layerId: 'layer-42-0',
          candidates,
          filenames: ['sodium.jar', 'local.jar'],
        },
      },
    ]);
    const [m] = readModules('1.21.1', 'fabric');
    expect(m).toMatchObject({
      id: 'imported-42',
      name: 'Imported from Lunar',
      enabled: false,
      icon: 'mc:bundle',
      color: 'violet',
      modProjectIds: ['AANobbMI'],
      modFilenames: ['local.jar'],
      layers: [{ id: 'layer-42-0', name: 'Default', modProjectIds: ['AANobbMI'], modFilenames: ['local.jar'], inheritBelow: false }],
    });
  });

  it('a failed copy stores no module', async () => {
    const core = installFakeCore();
    core.answer = () => {
      throw 'Failed to copy mod: disk full';
    };
    await expect(
      importModsAsModule({ modsDir: '/m', versionId: '1.21.1', loader: 'fabric', name: 'X', candidates: [], filenames: [] }),
    ).rejects.toBeTruthy();
    expect(readModules('1.21.1', 'fabric')).toEqual([]);
  });
});

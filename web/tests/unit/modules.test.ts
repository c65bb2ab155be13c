import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installStorage, type MemoryStorage } from './memory-storage';
import * as M from '../../src/lib/modules';
import { setUnlimitedLayers } from '../../src/lib/settings';
import { layerDef, moduleDef } from './module-fixture';

let storage: MemoryStorage;
let now = 1_000;

beforeEach(() => {
  storage = installStorage();
  now = 1_000;
  M.setModulesClock(() => now);
  setUnlimitedLayers(false);
  M.modules.set([]);
});

const layer = (id: string, ids: string[] = [], files: string[] = [], inheritBelow = false): M.LayerDef =>
  layerDef(id, { modProjectIds: ids, modFilenames: files, inheritBelow });

const mod = (over: Partial<M.ModuleDef> & { layers: M.LayerDef[] }): M.ModuleDef =>
  M.withResolved(moduleDef({ activeLayerIndices: [0], layerMode: 'single', ...over }));

/** Loads one module as the current list under 1.21.1/fabric and answers the stored value after `fn`. */
function withModule(m: M.ModuleDef, fn: () => void): M.ModuleDef {
  storage.setItem('tolvex-modules:v3:1.21.1:fabric', JSON.stringify([m]));
  M.loadModules('1.21.1', 'fabric');
  fn();
  const stored = JSON.parse(storage.getItem('tolvex-modules:v3:1.21.1:fabric')!);
  expect(stored).toEqual(get(M.modules));
  return get(M.modules)[0];
}

describe('storage keys and migration', () => {
  it.each([
    { version: '1.21.1', loader: 'fabric', key: 'tolvex-modules:v3:1.21.1:fabric' },
    { version: '', loader: 'forge', key: 'tolvex-modules:v3:global:forge' },
    { version: '1.20.1', loader: '', key: 'tolvex-modules:v3:1.20.1:fabric' },
  ])('$version/$loader', ({ version, loader, key }) => {
    expect(M.modulesStorageKey(version, loader)).toBe(key);
  });

  it('moves an old key to :fabric, keeps a value already there, and drops the old key in both cases', () => {
    storage.setItem('tolvex-modules:v3:1.20.1', '[{"id":"a"}]');
    storage.setItem('tolvex-modules:v3:1.19.2', '[{"id":"old"}]');
    storage.setItem('tolvex-modules:v3:1.19.2:fabric', '[{"id":"kept"}]');
    storage.setItem('tolvex-modules:v3:1.18:forge', '[]');
    M.migrateModuleKeys();
    expect(storage.getItem('tolvex-modules:v3:1.20.1:fabric')).toBe('[{"id":"a"}]');
    expect(storage.getItem('tolvex-modules:v3:1.19.2:fabric')).toBe('[{"id":"kept"}]');
    expect(storage.getItem('tolvex-modules:v3:1.20.1')).toBeNull();
    expect(storage.getItem('tolvex-modules:v3:1.19.2')).toBeNull();
    expect(storage.getItem('tolvex-modules:v3:1.18:forge')).toBe('[]');
  });

  it('loadModules writes an absent key as an empty list; saveModules before any load writes nothing', async () => {
    vi.resetModules();
    const fresh = await import('../../src/lib/modules');
    fresh.saveModules([]);
    expect(storage.getItem('tolvex-modules:v3:global:fabric')).toBeNull();
    M.loadModules('', '');
    expect(storage.getItem('tolvex-modules:v3:global:fabric')).toBe('[]');
    expect(M.currentModulesKey()).toBe('tolvex-modules:v3:global:fabric');
  });

  it.each(['{not json', '{"id":"x"}', '[1,2]', '[{"id":"a","layers":{}}]', '[{"name":"no id"}]'])(
    'an unreadable value %s gives an empty list and survives load and later writes',
    (raw) => {
      storage.setItem('tolvex-modules:v3:1.21.1:fabric', raw);
      expect(M.readModules('1.21.1', 'fabric')).toEqual([]);
      expect(M.loadModules('1.21.1', 'fabric')).toEqual([]);
      expect(storage.getItem('tolvex-modules:v3:1.21.1:fabric')).toBe(raw);
      M.createModule();
      expect(storage.getItem('tolvex-modules-unreadable:v3:1.21.1:fabric')).toBe(raw);
      expect(JSON.parse(storage.getItem('tolvex-modules:v3:1.21.1:fabric')!)).toHaveLength(1);
    },
  );

  it('writeModules sets the store only for the current key', () => {
    M.loadModules('1.21.1', 'fabric');
    M.writeModules('1.20.1', 'fabric', [mod({ id: 'other', layers: [layer('l')] })]);
    expect(get(M.modules)).toEqual([]);
    M.writeModules('1.21.1', 'fabric', [mod({ id: 'here', layers: [layer('l')] })]);
    expect(get(M.modules).map((m) => m.id)).toEqual(['here']);
  });

  it('versionsWithSavedMods lists versions of the loader whose layers hold references', () => {
    const withRefs = JSON.stringify([mod({ layers: [layer('l', ['p'])] })]);
    const empty = JSON.stringify([mod({ layers: [layer('l')] })]);
    storage.setItem('tolvex-modules:v3:1.20.1:fabric', withRefs);
    storage.setItem('tolvex-modules:v3:global:fabric', withRefs);
    storage.setItem('tolvex-modules:v3:1.21.1:fabric', withRefs);
    storage.setItem('tolvex-modules:v3:1.19.2:fabric', empty);
    storage.setItem('tolvex-modules:v3:1.18.2:forge', withRefs);
    storage.setItem('tolvex-modules:v3:1.17.1:fabric', '[{"id":"legacy","modProjectIds":["p"]}]');
    storage.setItem('tolvex-modules:v3:1.16.5:fabric', 'broken');
    // A layer holding only the launcher's companion has no mods of the user's.
    storage.setItem('tolvex-modules:v3:1.15.2:fabric', JSON.stringify([mod({ layers: [layer('l', [], ['tolvex-companion-0.1.0.jar'])] })]));
    expect(M.versionsWithSavedMods('fabric', '1.21.1')).toEqual(['1.20.1', '1.17.1']);
    expect(M.versionsWithSavedMods('forge', '')).toEqual(['1.18.2']);
  });
});

describe('normalisation', () => {
  it('a module without layers gets one Default layer with its own lists, selected even when disabled', () => {
    const [m] = M.normaliseList([{ id: 'a', enabled: false, modProjectIds: ['p'] }])!;
    expect(m.modFilenames).toEqual([]);
    expect(m.layers).toEqual([{ id: 'layer-0', name: 'Default', modProjectIds: ['p'], modFilenames: [], inheritBelow: false }]);
    expect(m).toMatchObject({ activeLayerIndex: 0, activeLayerIndices: [0], layerMode: 'single' });
  });

  it.each([
    { enabled: true, stored: undefined, active: 2, want: [2] },
    { enabled: false, stored: [], active: 1, want: [] },
    { enabled: false, stored: [0, 1], active: 1, want: [0, 1] },
  ])('selection of a layered module: enabled $enabled, stored $stored', ({ enabled, stored, active, want }) => {
    const [m] = M.normaliseList([
      { id: 'a', enabled, activeLayerIndex: active, activeLayerIndices: stored, layers: [layer('0'), layer('1'), layer('2')] },
    ])!;
    expect(m.activeLayerIndices).toEqual(want);
    expect(m.layerMode).toBe('single');
  });

  it.each([
    { id: 'optimization', icon: 'bolt', want: 'mc:feather' },
    { id: 'building', icon: 'mc:bricks', want: 'mc:brick' },
    { id: 'optimization', icon: 'mc:apple', want: 'mc:apple' },
    { id: 'custom-5', icon: 'bolt', want: 'bolt' },
  ])('legacy icon of $id with $icon', ({ id, icon, want }) => {
    expect(M.normaliseList([{ id, icon, layers: [layer('l')] }])![0].icon).toBe(want);
  });

  it('loading does not recompute the resolved lists', () => {
    const [m] = M.normaliseList([{ id: 'a', modProjectIds: ['stale'], layers: [layer('l', ['p'])] }])!;
    expect(m.modProjectIds).toEqual(['stale']);
  });
});

describe('resolution', () => {
  it('chainRefs puts lower layers first and stops at a layer that does not inherit', () => {
    const layers = [layer('0', ['a']), layer('1', ['b', 'a'], [], true), layer('2', ['c'], ['f.jar'], false), layer('3', ['d', 'c'], ['f.jar'], true)];
    expect(M.chainRefs(layers, 1).modProjectIds).toEqual(['a', 'b']);
    expect(M.chainRefs(layers, 3)).toEqual({ modProjectIds: ['c', 'd'], modFilenames: ['f.jar'] });
    expect(M.chainRefs(layers, 9).modProjectIds).toEqual(['c', 'd']);
    expect(M.chainRefs([], 0)).toEqual({ modProjectIds: [], modFilenames: [] });
  });

  const three = [layer('L0', ['a'], ['x.jar']), layer('L1', ['b']), layer('L2', ['c', 'a'])];
  it.each([
    { mode: 'multi', sel: [2, 0], active: 0, ids: ['c', 'a'], indexes: [2, 0] },
    { mode: 'multi', sel: [], active: 1, ids: ['b'], indexes: [1] },
    { mode: 'multi', sel: [0, 0, 7], active: 0, ids: ['a'], indexes: [0] },
    { mode: 'single', sel: [0, 1], active: 2, ids: ['c', 'a'], indexes: [2] },
    { mode: 'single', sel: [], active: 9, ids: ['c', 'a'], indexes: [2] },
  ])('$mode selected $sel active $active', ({ mode, sel, active, ids, indexes }) => {
    const m = mod({ layers: three, layerMode: mode, activeLayerIndices: sel, activeLayerIndex: active });
    expect(M.resolveModuleRefs(m).modProjectIds).toEqual(ids);
    expect(M.activeLayerIndexes(m)).toEqual(indexes);
  });

  it('inherit mode contributes layers 0 to the active one; disabled modules contribute nothing', () => {
    const inherit = mod({ id: 'i', layerMode: 'inherit', activeLayerIndex: 2, layers: three.map((l, i) => ({ ...l, inheritBelow: i > 0 })) });
    expect(M.resolveModuleRefs(inherit)).toEqual({ modProjectIds: ['a', 'b', 'c'], modFilenames: ['x.jar'] });
    const off = mod({ id: 'off', enabled: false, layers: three });
    expect(M.enabledLayerRefs([off, inherit])).toEqual([
      { module_id: 'i', layer_id: 'L0' },
      { module_id: 'i', layer_id: 'L1' },
      { module_id: 'i', layer_id: 'L2' },
    ]);
  });

  it.each([
    { mode: 'single', sel: [0, 1], active: 1, layerId: 'L1', want: [] },
    { mode: 'multi', sel: [0, 2], active: 2, layerId: 'L2', want: ['L0'] },
    { mode: 'multi', sel: [], active: 1, layerId: 'L0', want: ['L1'] },
    { mode: 'inherit', sel: [2], active: 2, layerId: 'L1', want: ['L0', 'L2'] },
  ])('dependency extra layers: $mode', ({ mode, sel, active, layerId, want }) => {
    expect(M.dependencyExtraLayerIds(mod({ layers: three, layerMode: mode, activeLayerIndices: sel, activeLayerIndex: active }), layerId)).toEqual(want);
  });
});

describe('editing operations', () => {
  it('createModule writes the new module in the documented shape; a taken id is bumped', () => {
    M.loadModules('1.21.1', 'fabric');
    const a = M.createModule();
    expect(a).toEqual({
      id: 'custom-1000',
      name: '',
      icon: 'mc:bundle',
      color: 'violet',
      enabled: false,
      readonly: false,
      modProjectIds: [],
      modFilenames: [],
      layers: [{ id: 'layer-1000-0', name: 'Default', modProjectIds: [], modFilenames: [], inheritBelow: false }],
      activeLayerIndex: 0,
    });
    expect(Object.keys(a)).toEqual(['id', 'name', 'icon', 'color', 'enabled', 'readonly', 'modProjectIds', 'modFilenames', 'layers', 'activeLayerIndex']);
    const b = M.createModule();
    expect(b.id).toBe('custom-1001');
    expect(b.layers[0].id).toBe('layer-1001-0');
  });

  it('a layer id already taken is bumped', () => {
    const m = withModule(mod({ layers: [layer('layer-1000')] }), () => M.addLayer('m', ''));
    expect(m.layers.map((l) => l.id)).toEqual(['layer-1000', 'layer-1001']);
    expect(m.layers[1]).toMatchObject({ name: 'Layer 2', inheritBelow: true });
  });

  it.each([
    { layers: 5, unlimited: false, after: 5 },
    { layers: 5, unlimited: true, after: 6 },
    { layers: 7, unlimited: false, after: 7 },
  ])('addLayer on $layers layers, unlimited $unlimited', ({ layers, unlimited, after }) => {
    setUnlimitedLayers(unlimited);
    const m = withModule(mod({ layers: Array.from({ length: layers }, (_, i) => layer(`l${i}`)) }), () => M.addLayer('m', 'x'));
    expect(m.layers).toHaveLength(after);
  });

  it.each([
    { name: '   ', module: '', layer: 'l' },
    { name: '  Mine  ', module: 'Mine', layer: 'Mine' },
    { name: 'x'.repeat(60), module: 'x'.repeat(48), layer: 'x'.repeat(32) },
  ])('rename with "$name"', ({ name, module, layer: layerName }) => {
    const m = withModule(mod({ layers: [layer('l')] }), () => {
      M.renameModule('m', name);
      M.renameLayer('m', 0, name);
    });
    expect(m.name).toBe(module);
    expect(m.layers[0].name).toBe(layerName);
  });

  it.each([
    { what: 'to front', ids: ['a', 'b', 'c'], move: 'c', index: 0, want: ['c', 'a', 'b'] },
    { what: 'past the end', ids: ['a', 'b', 'c'], move: 'a', index: 99, want: ['b', 'c', 'a'] },
    { what: 'before a later module', ids: ['a', 'b', 'c'], move: 'a', index: 2, want: ['b', 'a', 'c'] },
    { what: 'negative', ids: ['a', 'b', 'c'], move: 'b', index: -3, want: ['b', 'a', 'c'] },
    { what: 'unknown id', ids: ['a', 'b'], move: 'z', index: 0, want: ['a', 'b'] },
  ])('moveModule $what', ({ ids, move, index, want }) => {
    M.loadModules('1.21.1', 'fabric');
    M.writeModules('1.21.1', 'fabric', ids.map((id) => mod({ id, layers: [layer('l')] })));
    M.moveModule(move, index);
    expect(get(M.modules).map((m) => m.id)).toEqual(want);
  });

  it.each([
    { from: 0, slot: 0, want: ['a', 'b', 'c'] },
    { from: 0, slot: 2, want: ['b', 'c', 'a'] },
    { from: 2, slot: 0, want: ['c', 'a', 'b'] },
    { from: 1, slot: 1, want: ['a', 'b', 'c'] },
  ])('a board drop of module $from on slot $slot', ({ from, slot, want }) => {
    M.loadModules('1.21.1', 'fabric');
    M.writeModules('1.21.1', 'fabric', ['a', 'b', 'c'].map((id) => mod({ id, layers: [layer('l')] })));
    M.moveModule(['a', 'b', 'c'][from], M.moveIndexForSlot(from, slot));
    expect(get(M.modules).map((m) => m.id)).toEqual(want);
  });

  it('toggleModule: disabling keeps the selection; enabling drops indexes out of range', () => {
    const base = mod({ enabled: false, activeLayerIndex: 4, activeLayerIndices: [3, 9], layerMode: 'multi', layers: [layer('0', ['a']), layer('1', ['b'])] });
    const on = withModule(base, () => M.toggleModule('m'));
    expect(on).toMatchObject({ enabled: true, activeLayerIndex: 1, activeLayerIndices: [1], modProjectIds: ['b'] });
    const off = withModule(on, () => M.toggleModule('m'));
    expect(off).toMatchObject({ enabled: false, activeLayerIndex: 1, activeLayerIndices: [1] });
  });

  it('single mode: pressing the active layer switches the module off and back on', () => {
    const base = mod({ layers: [layer('0'), layer('1')], activeLayerIndex: 1, activeLayerIndices: [1] });
    const off = withModule(base, () => M.pressLayer('m', 1));
    expect(off).toMatchObject({ enabled: false, activeLayerIndex: 1, activeLayerIndices: [] });
    const on = withModule(off, () => M.pressLayer('m', 1));
    expect(on).toMatchObject({ enabled: true, activeLayerIndex: 1, activeLayerIndices: [1] });
  });

  // A press that turns out to open a rename is undone: the module is as before it, in every mode.
  it.each([
    { name: 'single, the active layer (switches off)', over: { activeLayerIndex: 1, activeLayerIndices: [1] }, index: 1 },
    { name: 'single, another layer', over: { activeLayerIndex: 0, activeLayerIndices: [0] }, index: 2 },
    { name: 'single, disabled', over: { enabled: false, activeLayerIndex: 1, activeLayerIndices: [] }, index: 1 },
    { name: 'multi, a selected layer', over: { layerMode: 'multi' as const, activeLayerIndex: 2, activeLayerIndices: [0, 2] }, index: 2 },
    { name: 'inherit, a lower layer', over: { layerMode: 'inherit' as const, activeLayerIndex: 2, activeLayerIndices: [2] }, index: 0 },
  ])('restoreLayerSelection after a press: $name', ({ over, index }) => {
    const base = mod({ layers: [layer('0', ['a']), layer('1', ['b']), layer('2', ['c'])], ...over });
    const before = M.layerSelection(base);
    const pressed = withModule(base, () => M.pressLayer('m', index));
    expect(M.layerSelection(pressed)).not.toEqual(before);
    const back = withModule(pressed, () => M.restoreLayerSelection('m', before));
    expect(back).toEqual(base);
  });

  it('restoreLayerSelection with an index out of range changes nothing', () => {
    const base = mod({ layers: [layer('0'), layer('1')], activeLayerIndex: 1, activeLayerIndices: [1] });
    const after = withModule(base, () => M.restoreLayerSelection('m', { enabled: true, activeLayerIndex: 3, activeLayerIndices: [3] }));
    expect(after).toEqual(base);
  });

  it('multi mode: with 0 and 2 selected, pressing 2 leaves [0], pressing 0 then leaves none', () => {
    const base = mod({ layerMode: 'multi', layers: [layer('0', ['a']), layer('1'), layer('2', ['c'])], activeLayerIndices: [0, 2], activeLayerIndex: 2 });
    const one = withModule(base, () => M.pressLayer('m', 2));
    expect(one).toMatchObject({ enabled: true, activeLayerIndex: 2, activeLayerIndices: [0], modProjectIds: ['a'] });
    const none = withModule(one, () => M.pressLayer('m', 0));
    expect(none).toMatchObject({ enabled: false, activeLayerIndex: 0, activeLayerIndices: [] });
  });

  it('adding a layer to a disabled module, then pressing it, enables the module on it', () => {
    const m = withModule(mod({ enabled: false, activeLayerIndices: [], layers: [layer('0')] }), () => {
      M.addLayer('m', 'Layer 2');
      M.pressLayer('m', 1);
    });
    expect(m).toMatchObject({ enabled: true, activeLayerIndex: 1, activeLayerIndices: [1] });
  });

  it('deleteLayer of layer 0 while layer 1 of 3 is active leaves index 1 (the former layer 2)', () => {
    const m = withModule(mod({ layers: [layer('0', ['a']), layer('1', ['b']), layer('2', ['c'])], activeLayerIndex: 1 }), () => M.deleteLayer('m', 0));
    expect(m.layers.map((l) => l.id)).toEqual(['1', '2']);
    expect(m).toMatchObject({ activeLayerIndex: 1, activeLayerIndices: [1], modProjectIds: ['c'] });
    const last = withModule(mod({ layers: [layer('only')] }), () => M.deleteLayer('m', 0));
    expect(last.layers).toHaveLength(1);
  });

  it.each([
    { mode: 'single', from: 0, to: 2, active: 1, sel: [1], wantActive: 0, wantSel: [0], flags: [false, false, false] },
    { mode: 'single', from: 0, to: 2, active: 0, sel: [0], wantActive: 2, wantSel: [2], flags: [false, false, false] },
    { mode: 'multi', from: 2, to: 0, active: 0, sel: [0, 2], wantActive: 1, wantSel: [0, 1], flags: [false, false, false] },
    { mode: 'inherit', from: 2, to: 0, active: 1, sel: [1], wantActive: 2, wantSel: [2], flags: [false, true, true] },
  ])('moveLayer $mode $from→$to with active $active', ({ mode, from, to, active, sel, wantActive, wantSel, flags }) => {
    const layers = [layer('A', [], [], true), layer('B', [], [], true), layer('C', [], [], true)];
    const m = withModule(mod({ layerMode: mode, layers, activeLayerIndex: active, activeLayerIndices: sel }), () => M.moveLayer('m', from, to));
    expect(m.activeLayerIndex).toBe(wantActive);
    expect(m.activeLayerIndices).toEqual(wantSel);
    expect(m.layers.map((l) => l.inheritBelow)).toEqual(flags);
  });

  it.each([
    { mode: 'inherit', sel: [0, 2], flags: [false, true, true], wantSel: [1] },
    { mode: 'multi', sel: [0, 2], flags: [false, false, false], wantSel: [0, 2] },
    { mode: 'multi', sel: [], flags: [false, false, false], wantSel: [1] },
    { mode: 'single', sel: [0, 2], flags: [false, false, false], wantSel: [1] },
  ] as const)('setLayerMode $mode', ({ mode, sel, flags, wantSel }) => {
    const layers = [layer('A', ['a']), layer('B', ['b'], [], true), layer('C', ['c'])];
    const m = withModule(mod({ layers, activeLayerIndex: 1, activeLayerIndices: [...sel] }), () => M.setLayerMode('m', mode));
    expect(m.layerMode).toBe(mode);
    expect(m.layers.map((l) => l.inheritBelow)).toEqual(flags);
    expect(m.activeLayerIndices).toEqual(wantSel);
    expect(m.modProjectIds).toEqual(M.resolveModuleRefs(m).modProjectIds);
  });

  it('mod references: add clamps the layer, ignores repeats; remove by project id or by file name', () => {
    const m = withModule(mod({ layers: [layer('0'), layer('1', ['p'], ['f.jar'])], activeLayerIndex: 1 }), () => {
      M.addModRef('m', 9, 'q', 'ignored.jar');
      M.addModRef('m', 9, 'q', null);
      M.addModRef('m', -1, null, 'g.jar');
      M.addFileRef('m', 'h.jar');
      M.removeModRef('m', 'p', 'f.jar');
    });
    expect(m.layers[0]).toMatchObject({ modProjectIds: [], modFilenames: ['g.jar'] });
    expect(m.layers[1]).toMatchObject({ modProjectIds: ['q'], modFilenames: ['f.jar', 'h.jar'] });
    expect(m.modProjectIds).toEqual(['q']);
    const n = withModule(m, () => M.removeModRef('m', null, 'f.jar'));
    expect(n.layers[1].modFilenames).toEqual(['h.jar']);
  });

  it('a reference added in the list of another version goes to its stored list; the current list stays as it is', () => {
    const other = mod({ layers: [layer('0')] });
    storage.setItem('tolvex-modules:v3:1.20.1:fabric', JSON.stringify([other]));
    const current = withModule(mod({ layers: [layer('0')] }), () => {
      M.addModRefIn('1.20.1', 'fabric', 'm', 0, 'q', null);
      M.addModRefIn('1.20.1', 'fabric', 'gone', 0, 'x', null); // no such module there: nothing
      M.addModRefIn('1.21.1', 'fabric', 'm', 0, null, 'here.jar');
    });
    expect(current.layers[0]).toMatchObject({ modProjectIds: [], modFilenames: ['here.jar'] });
    const [stored] = JSON.parse(storage.getItem('tolvex-modules:v3:1.20.1:fabric')!);
    expect(stored.layers[0].modProjectIds).toEqual(['q']);
    expect(stored.modProjectIds).toEqual(['q']);
    expect(storage.getItem('tolvex-modules:v3:1.20.1:fabric')).not.toContain('"x"');
  });
});

describe('pruneLayerRefs', () => {
  const row = (filename: string, project_id: string | null = null): M.ListedMod => ({ filename, project_id });

  it('keeps only listed references and adds a listed companion jar once', () => {
    const base = mod({ layers: [layer('0', ['gone', 'kept'], ['lost.jar', 'here.jar'])] });
    const rows = [row('kept.jar', 'kept'), row('here.jar'), row('tolvex-companion-0.1.0.jar')];
    const m = withModule(base, () => {
      M.pruneLayerRefs('m', rows);
      M.pruneLayerRefs('m', rows);
    });
    expect(m.layers[0]).toMatchObject({ modProjectIds: ['kept'], modFilenames: ['here.jar', 'tolvex-companion-0.1.0.jar'] });
    expect(m.modFilenames).toEqual(['here.jar', 'tolvex-companion-0.1.0.jar']);
  });

  it('in inherit mode each reference stays only in the lowest layer that has it', () => {
    const layers = [layer('0', ['x']), layer('1', ['x', 'y'], [], true), layer('2', ['x'], [], true)];
    const m = withModule(mod({ layerMode: 'inherit', layers, activeLayerIndex: 2 }), () =>
      M.pruneLayerRefs('m', [row('x.jar', 'x')], 2),
    );
    expect(m.layers.map((l) => l.modProjectIds)).toEqual([['x'], ['y'], []]);
  });

  it('an unchanged module is not written again', () => {
    const m = mod({ layers: [layer('0', ['a'])] });
    expect(M.prunedModule(m, [row('a.jar', 'a')])).toBe(m);
  });
});

describe('a seeded random sequence of edits', () => {
  // A small deterministic generator (mulberry32), so a failure replays exactly.
  function rng(seed: number) {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  it.each([1, 7, 42, 2026])('seed %i: stored lists stay resolved, ids unique, an unreadable value kept', (seed) => {
    const r = rng(seed);
    const pick = <T>(xs: readonly T[]): T => xs[Math.floor(r() * xs.length)];
    const int = (n: number) => Math.floor(r() * n);
    const KEY = 'tolvex-modules:v3:1.21.1:fabric';
    const SIDE = 'tolvex-modules-unreadable:v3:1.21.1:fabric';
    const UNREADABLE = '[{"broken": true';
    storage.setItem(KEY, UNREADABLE);
    M.loadModules('1.21.1', 'fabric');
    expect(storage.getItem(KEY)).toBe(UNREADABLE);
    // The clock moves by 0 or 1 ms, so generated ids collide often and must be bumped.
    M.setModulesClock(() => (now += int(2)));
    const layerOps = new Set(['toggle', 'addLayer', 'deleteLayer', 'press', 'mode', 'moveLayer', 'addRef', 'removeRef', 'addFile', 'prune']);

    for (let step = 0; step < 400; step++) {
      const list = get(M.modules);
      const m = list.length > 0 ? pick(list) : null;
      const op = m ? pick(['create', 'delete', 'rename', 'icon', 'move', ...layerOps]) : 'create';
      const li = m ? int(m.layers.length + 1) : 0;
      const ref = pick(['a', 'b', 'c', 'd']);
      switch (op) {
        case 'create': M.createModule(); break;
        case 'delete': if (r() < 0.3) M.deleteModule(m!.id); break;
        case 'rename': M.renameModule(m!.id, pick(['', ' x ', 'Name'])); break;
        case 'icon': M.setModuleIcon(m!.id, pick(['mc:apple', 'hand', 'url:http://127.0.0.1/x.png'])); break;
        case 'move': M.moveModule(m!.id, int(list.length + 2) - 1); break;
        case 'toggle': M.toggleModule(m!.id); break;
        case 'addLayer': M.addLayer(m!.id, pick(['', 'L'])); break;
        case 'deleteLayer': M.deleteLayer(m!.id, li); break;
        case 'press': M.pressLayer(m!.id, li); break;
        case 'mode': M.setLayerMode(m!.id, pick(['single', 'multi', 'inherit'] as const)); break;
        case 'moveLayer': M.moveLayer(m!.id, int(m!.layers.length), int(m!.layers.length)); break;
        case 'addRef': M.addModRef(m!.id, li, r() < 0.6 ? ref : null, `${ref}.jar`); break;
        case 'removeRef': M.removeModRef(m!.id, r() < 0.5 ? ref : null, `${ref}.jar`); break;
        case 'addFile': M.addFileRef(m!.id, `${ref}.jar`); break;
        case 'prune': M.pruneLayerRefs(m!.id, [{ filename: `${ref}.jar`, project_id: r() < 0.5 ? ref : null }], li); break;
      }

      const stored = JSON.parse(storage.getItem(KEY)!) as M.ModuleDef[];
      expect(stored).toEqual(get(M.modules));
      expect(new Set(stored.map((x) => x.id)).size).toBe(stored.length);
      for (const x of stored) {
        expect(new Set(x.layers.map((l) => l.id)).size).toBe(x.layers.length);
        expect(x.layers.length).toBeGreaterThan(0);
        const refs = M.resolveModuleRefs(x);
        expect({ ids: x.modProjectIds, files: x.modFilenames }).toEqual({ ids: refs.modProjectIds, files: refs.modFilenames });
      }
      expect(storage.getItem(SIDE)).toBe(UNREADABLE);
      // Reading the stored list back gives the same list.
      expect(M.readModules('1.21.1', 'fabric')).toEqual(
        stored.map((x) => M.normaliseModule(x)),
      );
    }
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { installStorage, type MemoryStorage } from './memory-storage';
import * as P from '../../src/lib/modules-page';
import * as L from '../../src/lib/layer-modes';
import type { LayerDef, ListedMod, ModuleDef } from '../../src/lib/modules';
import { layerDef, moduleDef } from './module-fixture';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
});

describe('icons', () => {
  it.each([
    { value: 'mc:golden_sword', view: { kind: 'image', src: '/mc-icons/golden_sword.png' }, label: 'golden sword' },
    { value: 'url:http://127.0.0.1/a.png', view: { kind: 'image', src: 'http://127.0.0.1/a.png' }, label: 'custom url' },
    { value: 'file:/home/me/my icon.png', view: { kind: 'image', src: '/__tolvex/picked-image?path=%2Fhome%2Fme%2Fmy%20icon.png' }, label: 'custom file' },
    { value: 'hand', view: { kind: 'symbol', name: 'back_hand', filled: true }, label: 'hand' },
    { value: 'bolt', view: { kind: 'symbol', name: 'bolt', filled: true }, label: 'bolt' },
    { value: 'dust', view: { kind: 'symbol', name: 'deployed_code', filled: false }, label: 'dust' },
    { value: 'box', view: { kind: 'symbol', name: 'check_box_outline_blank', filled: false }, label: 'box' },
    { value: 'whatever', view: { kind: 'symbol', name: 'check_box_outline_blank', filled: false }, label: 'whatever' },
  ])('$value', ({ value, view, label }) => {
    expect(P.iconView(value)).toEqual(view);
    expect(P.iconLabel(value)).toBe(label);
  });

  it('the item list has the 792 embedded names, frames included', () => {
    expect(P.ITEM_NAMES).toHaveLength(792);
    expect(new Set(P.ITEM_NAMES).size).toBe(792);
    expect(P.ITEM_NAMES).toContain('clock_07');
    expect(P.ITEM_NAMES).not.toContain('clock');
  });

  it.each([
    { text: '', count: 792 },
    { text: '  Golden   SW ', want: ['mc:golden_sword'] },
    { text: 'oak log', want: [] },
    { text: 'clock_6', count: 4 },
  ])('filter "$text"', ({ text, want, count }) => {
    const found = P.filterItemIcons(text);
    if (want) expect(found).toEqual(want);
    if (count !== undefined) expect(found).toHaveLength(count);
  });

  it('recent icons: a repeat moves to the front, the nineteenth distinct one drops the oldest', () => {
    let recent: string[] = [];
    for (let i = 0; i < 18; i++) recent = P.withRecentIcon(recent, `mc:i${i}`);
    recent = P.withRecentIcon(recent, 'mc:i3');
    expect(recent[0]).toBe('mc:i3');
    expect(recent).toHaveLength(18);
    recent = P.withRecentIcon(recent, 'mc:new');
    expect(recent).toHaveLength(18);
    expect(recent).not.toContain('mc:i0');
    P.saveRecentIcons(recent);
    expect(P.readRecentIcons()).toEqual(recent);
  });

  it.each([
    { raw: null, want: [] },
    { raw: '{"a":1}', want: [] },
    { raw: 'nope', want: [] },
    { raw: '["mc:a", 3, null, "hand"]', want: ['mc:a', 'hand'] },
    { raw: JSON.stringify(Array.from({ length: 25 }, (_, i) => `mc:${i}`)), want: Array.from({ length: 18 }, (_, i) => `mc:${i}`) },
  ])('stored recents $raw', ({ raw, want }) => {
    if (raw !== null) storage.setItem('tolvex:recent-module-icons:v1', raw);
    expect(P.readRecentIcons()).toEqual(want);
  });
});

describe('board geometry', () => {
  // At 150 % a card is 360 px with 24 px gaps: a step of 384 px.
  it.each([
    { width: 1000, scale: 1, columns: 3 },
    { width: 1100, scale: 1, columns: 4 },
    { width: 200, scale: 1, columns: 1 },
    { width: 5000, scale: 1, columns: 4 },
    { width: 1000, scale: 1.5, columns: 2 },
    { width: 1128, scale: 1.5, columns: 3 },
    { width: 1127, scale: 1.5, columns: 2 },
    { width: 300, scale: 1.5, columns: 1 },
  ])('a grid $width px wide at scale $scale has $columns columns', ({ width, scale, columns }) => {
    expect(P.boardColumns(width, scale)).toBe(columns);
  });

  it('at 150 % the slots follow the larger cards', () => {
    // A 1000 px grid at (0, 0): two columns of 360 px and a gap of 24, 744 px used, 128 px margin.
    const big = { left: 0, top: 0, width: 1000 };
    expect(P.dropSlot(128 + 360 + 24 + 10, 10, big, 9, 1.5)).toBe(1);
    expect(P.dropSlot(130, 96 + 24 + 5, big, 9, 1.5)).toBe(2);
    expect(P.dropSlot(130, 96 - 5, big, 9, 1.5)).toBe(0);
  });

  // A 1100 px grid at (100, 50): four centred columns, 1008 px used, 46 px margin each side.
  const grid = { left: 100, top: 50, width: 1100 };
  it.each([
    { what: 'first slot', x: 150, y: 60, others: 5, slot: 0 },
    { what: 'left of the grid', x: 0, y: 0, others: 5, slot: 0 },
    { what: 'second column', x: 146 + 256 + 10, y: 60, others: 5, slot: 1 },
    { what: 'second row, first column', x: 150, y: 50 + 80 + 5, others: 5, slot: 4 },
    { what: 'past the last card', x: 1190, y: 900, others: 5, slot: 5 },
  ])('$what', ({ x, y, others, slot }) => {
    expect(P.dropSlot(x, y, grid, others)).toBe(slot);
  });

  it.each([
    { dx: 12, dy: 0, drag: false },
    { dx: 8, dy: 9, drag: true },
    { dx: 0, dy: -12.5, drag: true },
    { dx: 7, dy: 7, drag: false },
  ])('a move of ($dx, $dy) is a drag: $drag', ({ dx, dy, drag }) => {
    expect(P.isDrag(dx, dy)).toBe(drag);
  });
});

describe('page state', () => {
  it('an instance whose module_id joins two ids locks both modules', () => {
    const instances = [{ module_id: 'a|b' }, { module_id: null }];
    expect(P.moduleRunning(instances, 'a')).toBe(true);
    expect(P.moduleRunning(instances, 'b')).toBe(true);
    expect(P.moduleRunning(instances, 'a|b'.slice(0, 1) + 'x')).toBe(false);
    expect(P.moduleRunning(instances, null)).toBe(false);
  });

  it.each([
    { what: 'empty module, empty queue', ids: [], files: [], rows: [], queue: false, tab: 'browse' },
    { what: 'empty module, queued job', ids: [], files: [], rows: [], queue: true, tab: 'installed' },
    { what: 'module with references', ids: ['p'], files: [], rows: [], queue: false, tab: 'installed' },
    { what: 'listed row of its file', ids: [], files: [], rows: [{ filename: 'a.jar' }], queue: false, tab: 'browse' },
  ])('$what opens on $tab', ({ ids, files, rows, queue, tab }) => {
    expect(P.tabByContent({ modProjectIds: ids, modFilenames: files }, rows, queue)).toBe(tab);
  });

  it.each([
    { version: '1.21.1', loader: 'forge', text: '1.21.1 module - Forge' },
    { version: '', loader: 'fabric', text: 'Global module - Fabric' },
    { version: '1.20.1', loader: 'quilt', text: '1.20.1 module - Fabric' },
  ])('subtitle $text', ({ version, loader, text }) => {
    expect(P.moduleSubtitle(version, loader)).toBe(text);
  });
});

// ---- layer modes ----

const layer = (id: string, ids: string[], inheritBelow = false, files: string[] = []): LayerDef =>
  layerDef(id, { modProjectIds: ids, modFilenames: files, inheritBelow });
const mod = (layers: LayerDef[], layerMode: string, activeLayerIndex = 0): ModuleDef =>
  moduleDef({ icon: 'box', layers, activeLayerIndex, activeLayerIndices: [activeLayerIndex], layerMode });
const row = (filename: string, project_id: string | null = null): ListedMod => ({ filename, project_id });
const jarsOf = (...ids: string[]) => ids.map((p) => row(`${p}.jar`, p));

/** A lister over fixed folder contents, recording what it was asked for. */
function folders(contents: Record<string, ListedMod[]>) {
  const asked: string[] = [];
  const list = async (layerId: string, index: number) => {
    asked.push(`${layerId}@${index}`);
    return contents[layerId] ?? [];
  };
  return { list, asked };
}

describe('mode switch plans', () => {
  const own = { A: jarsOf('x'), B: jarsOf('y'), C: jarsOf('z') };
  const synced = { A: jarsOf('x'), B: jarsOf('x', 'y'), C: jarsOf('x', 'y', 'z') };
  const layers = (inherit: boolean) => [layer('A', ['x']), layer('B', ['y'], inherit), layer('C', ['z'], inherit)];

  it.each([
    { what: 'inherit to single, folders hold only their own', m: mod(layers(true), 'inherit'), target: 'single', files: own, plan: { kind: 'none', changedCount: 0 } },
    {
      what: 'single to inherit',
      m: mod(layers(false), 'single'),
      target: 'inherit',
      files: own,
      plan: { kind: 'copy', changedCount: 3, copyPairs: [{ sourceLayerId: 'A', targetLayerId: 'B' }, { sourceLayerId: 'B', targetLayerId: 'C' }] },
    },
    {
      what: 'inherit to multi after a sync',
      m: mod(layers(true), 'inherit'),
      target: 'multi',
      files: synced,
      plan: {
        kind: 'prune',
        changedCount: 3,
        pruneItems: [
          { layerId: 'B', filename: 'x.jar' },
          { layerId: 'C', filename: 'x.jar' },
          { layerId: 'C', filename: 'y.jar' },
        ],
      },
    },
    { what: 'single to multi', m: mod(layers(false), 'single'), target: 'multi', files: own, plan: { kind: 'none', changedCount: 0 } },
    { what: 'multi to single', m: mod(layers(false), 'multi'), target: 'single', files: synced, plan: { kind: 'none', changedCount: 0 } },
  ] as const)('$what', async ({ m, target, files, plan }) => {
    const f = folders(files);
    expect(await L.planModeSwitch(m, target, f.list)).toEqual(plan);
    if (target === 'multi' && m.layerMode !== 'inherit') expect(f.asked).toEqual([]);
  });

  it('the companion of the first layer is the launcher\'s: empty layers above it have nothing to copy', async () => {
    // pruneLayerRefs records the companion jar in the first layer's file names; the core lists it
    // in that layer only.
    const empty = [layer('A', [], false, ['tolvex-companion-0.1.0.jar']), layer('B', []), layer('C', [])];
    const files = { A: [row('tolvex-companion-0.1.0.jar', 'tolvex-companion')] };
    expect(await L.planModeSwitch(mod(empty, 'single'), 'inherit', folders(files).list)).toEqual({ kind: 'none', changedCount: 0 });
    const withMod = [layer('A', ['x', 'tolvex-companion']), layer('B', [])];
    const plan = await L.planModeSwitch(mod(withMod, 'single'), 'inherit', folders({ A: jarsOf('x') }).list);
    expect(plan.changedCount).toBe(1);
  });

  it('leaving inherit counts and removes none of the companion\'s copies, with or without a mod of the user\'s', async () => {
    const companion = row('tolvex-companion-0.1.0.jar', 'tolvex-companion');
    const empty = [layer('A', [], false, ['tolvex-companion-0.1.0.jar']), layer('B', [], true), layer('C', [], true)];
    const onlyIt = { A: [companion], B: [companion], C: [companion] };
    expect(await L.planModeSwitch(mod(empty, 'inherit'), 'single', folders(onlyIt).list)).toEqual({ kind: 'none', changedCount: 0 });
    const withMod = [layer('A', ['x'], false, ['tolvex-companion-0.1.0.jar']), layer('B', [], true)];
    const plan = await L.planModeSwitch(mod(withMod, 'inherit'), 'single', folders({ A: [companion, ...jarsOf('x')], B: [companion, ...jarsOf('x')] }).list);
    expect(plan).toEqual({ kind: 'prune', changedCount: 1, pruneItems: [{ layerId: 'B', filename: 'x.jar' }] });
  });

  it('leaving inherit never removes a jar the user put into a folder by hand', async () => {
    const files = { A: jarsOf('x'), B: [...jarsOf('x', 'y'), row('hand.jar'), row('local.jar')], C: jarsOf('x', 'y', 'z') };
    const plan = await L.planModeSwitch(mod(layers(true), 'inherit'), 'single', folders(files).list);
    expect(plan.kind === 'prune' && plan.pruneItems.map((i) => `${i.layerId}/${i.filename}`)).toEqual(['B/x.jar', 'C/x.jar', 'C/y.jar']);
  });

  it.each([
    { n: 1, text: 'This will copy 1 mod from lower layers into the layers above them, so each layer physically has everything it inherits.' },
    { n: 2, text: 'This will copy 2 mods from lower layers into the layers above them, so each layer physically has everything it inherits.' },
  ])('copy text for $n', ({ n, text }) => {
    expect(L.switchDialogText({ kind: 'copy', changedCount: n, copyPairs: [] })).toBe(text);
  });
  it('prune text', () => {
    expect(L.switchDialogText({ kind: 'prune', changedCount: 1, pruneItems: [] })).toBe(
      'This will remove 1 mod that were only present because of inheritance, leaving each layer with just what it actually owns.',
    );
  });
});

describe('reorder recalculation', () => {
  it('after moving A from the bottom to the top, copies of A below it go; references and hand-placed jars stay', () => {
    // The order after the move is B, C, A; the upward syncs have run.
    const m = mod([layer('B', ['y']), layer('C', ['z'], true, ['local.jar']), layer('A', ['x'], true)], 'inherit', 2);
    const listings = [
      [...jarsOf('y', 'x'), row('hand.jar')],
      [...jarsOf('z', 'x', 'y'), row('hand.jar'), row('local.jar')],
      [...jarsOf('x', 'y', 'z'), row('hand.jar'), row('local.jar')],
    ];
    listings[0].push(row('stray.jar', 'gone'));
    expect(L.recalculationDeletes(m, listings)).toEqual([
      { layerId: 'B', filename: 'x.jar' },
      { layerId: 'C', filename: 'x.jar' },
    ]);
  });
});

describe('syncs', () => {
  const inherit = mod([layer('A', []), layer('B', [], true), layer('C', [], true), layer('D', [], false)], 'inherit', 2);
  it.each([
    { active: 0, pairs: [] },
    { active: 2, pairs: ['A>B', 'B>C'] },
  ])('the view sync of active layer $active', ({ active, pairs }) => {
    expect(L.viewSyncPairs(inherit, active).map((p) => `${p.sourceLayerId}>${p.targetLayerId}`)).toEqual(pairs);
  });
  it('no view sync outside inherit mode', () => {
    expect(L.viewSyncPairs({ ...inherit, layerMode: 'single' }, 2)).toEqual([]);
  });
  it.each([
    { k: 0, pairs: ['A>B', 'B>C'] },
    { k: 2, pairs: [] },
  ])('the upward sync from layer $k stops at a layer that does not inherit', ({ k, pairs }) => {
    expect(L.upwardSyncPairs(inherit, k).map((p) => `${p.sourceLayerId}>${p.targetLayerId}`)).toEqual(pairs);
  });

  it('one module runs its work one after another; a failure does not stop the chain; modules are independent', async () => {
    const log: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((ok) => (release = ok));
    const first = L.runSerial('m', async () => {
      log.push('m1 start');
      await gate;
      log.push('m1 end');
      throw 'copy failed';
    });
    const second = L.runSerial('m', async () => {
      log.push('m2');
      return 2;
    });
    const other = L.runSerial('n', async () => {
      log.push('n1');
    });
    await other;
    expect(log).toEqual(['m1 start', 'n1']);
    release();
    await expect(first).rejects.toBe('copy failed');
    expect(await second).toBe(2);
    expect(log).toEqual(['m1 start', 'n1', 'm1 end', 'm2']);
  });
});

describe('layer tab drag', () => {
  // Other tabs' centres at 50, 150, 250 (each 100 px wide).
  const centres = [50, 150, 250];
  it.each([
    { what: 'left past the first centre', dir: -1, left: 40, right: 140, want: 0 },
    { what: 'left between', dir: -1, left: 120, right: 220, want: 1 },
    { what: 'right past the last centre', dir: 1, left: 160, right: 260, want: 3 },
    { what: 'right past none', dir: 1, left: -60, right: 40, want: 0 },
    { what: 'no sideways move', dir: 0, left: 0, right: 0, want: 2 },
  ])('$what', ({ dir, left, right, want }) => {
    expect(L.tabDragPosition(dir, left, right, centres, 2)).toBe(want);
  });
  it.each([
    { from: 0, position: 2, want: [1, 2, 0] },
    { from: 2, position: 0, want: [2, 0, 1] },
    { from: 1, position: 1, want: [0, 1, 2] },
  ])('live order $from at $position', ({ from, position, want }) => {
    expect(L.liveOrder(3, from, position)).toEqual(want);
  });
});

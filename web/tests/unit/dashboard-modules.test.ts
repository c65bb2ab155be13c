import { describe, expect, it } from 'vitest';
import {
  chipColumns,
  chipSlot,
  dotShape,
  launchArguments,
  layerMenu,
  settleDuplicates,
  type DuplicateQuestion,
  type ListedLayerMod,
} from '../../src/lib/dashboard-modules';
import { launchKey } from '../../src/lib/play';
import type { ModuleDef } from '../../src/lib/modules';
import { layerDef, moduleDef } from './module-fixture';

const layer = (id: string, ids: string[] = [], files: string[] = [], inheritBelow = false) =>
  layerDef(id, { name: id.toUpperCase(), modProjectIds: ids, modFilenames: files, inheritBelow });

const mod = (id: string, over: Partial<ModuleDef> = {}): ModuleDef => moduleDef({ id, name: id, layers: [layer(`${id}-l0`)], ...over });

describe('chip grid', () => {
  it.each([
    { width: 0, chip: 240, gap: 12, want: 1 },
    { width: 239, chip: 240, gap: 12, want: 1 },
    { width: 492, chip: 240, gap: 12, want: 2 },
    { width: 491, chip: 240, gap: 12, want: 1 },
    { width: 2000, chip: 240, gap: 12, want: 4 },
    // A chip not laid out yet counts as 240 px wide.
    { width: 744, chip: 0, gap: 12, want: 3 },
  ])('$width px with $chip px chips gives $want columns', ({ width, chip, gap, want }) => {
    expect(chipColumns(width, chip, gap)).toBe(want);
  });

  // Two columns of 240 with a gap of 12 centred in 600 px: the grid starts at 54 px.
  const box = { boxWidth: 600, chipWidth: 240, chipHeight: 58, gap: 12, columns: 2 };
  it.each([
    { what: 'left of the grid', x: 0, y: 0, others: 5, want: 0 },
    { what: 'second column, first row', x: 54 + 252, y: 10, others: 5, want: 1 },
    { what: 'half a gap before the second column counts to it', x: 54 + 246, y: 10, others: 5, want: 1 },
    { what: 'second row, first column', x: 60, y: 70, others: 5, want: 2 },
    { what: 'far right is the last column', x: 5000, y: 70, others: 5, want: 3 },
    { what: 'far below is kept at the number of other chips', x: 60, y: 900, others: 5, want: 5 },
    { what: 'above the box is the first row', x: 60, y: -40, others: 5, want: 0 },
  ])('drop slot: $what', ({ x, y, others, want }) => {
    expect(chipSlot({ ...box, x, y }, others)).toBe(want);
  });
});

describe('layer menu of a chip', () => {
  const three = [layer('a'), layer('b'), layer('c')];
  it.each([
    { what: 'single: the active layer', m: { layerMode: 'single', activeLayerIndex: 1 }, order: [0, 1, 2], active: [1] },
    { what: 'multi: the selected layers', m: { layerMode: 'multi', activeLayerIndex: 2, activeLayerIndices: [0, 2] }, order: [0, 1, 2], active: [0, 2] },
    { what: 'inherit: reversed, up to the active layer', m: { layerMode: 'inherit', activeLayerIndex: 1 }, order: [2, 1, 0], active: [0, 1] },
    { what: 'a disabled module marks nothing', m: { enabled: false, layerMode: 'single', activeLayerIndex: 1 }, order: [0, 1, 2], active: [] },
  ])('$what', ({ m, order, active }) => {
    const entries = layerMenu(mod('M', { layers: three, ...m } as Partial<ModuleDef>));
    expect(entries.map((e) => e.index)).toEqual(order);
    expect(entries.filter((e) => e.active).map((e) => e.index).sort()).toEqual(active);
  });

  it.each([
    { mode: undefined, shape: 'circle' },
    { mode: 'single', shape: 'circle' },
    { mode: 'multi', shape: 'square' },
    { mode: 'inherit', shape: 'triangle' },
  ])('mode $mode is drawn as a $shape', ({ mode, shape }) => {
    expect(dotShape(mod('M', { layerMode: mode }))).toBe(shape);
  });
});

describe('what Play sends for the enabled modules', () => {
  it('no module enabled: empty lists and the key "global"', () => {
    const args = launchArguments([mod('A', { enabled: false, modProjectIds: ['x'] })]);
    expect(args).toEqual({ enabledIds: [], projectIds: [], filenames: [], layerRefs: [] });
    expect(launchKey(args.enabledIds)).toBe('global');
  });

  it('two enabled modules: their lists joined without repeats, in list order, and every active layer', () => {
    const list = [
      mod('B', { modProjectIds: ['sodium', 'lithium'], modFilenames: ['local.jar'] }),
      mod('off', { enabled: false, modProjectIds: ['never'] }),
      mod('A', {
        layerMode: 'inherit',
        activeLayerIndex: 1,
        layers: [layer('A0', ['lithium']), layer('A1', ['iris'], [], true)],
        modProjectIds: ['lithium', 'iris'],
        modFilenames: ['local.jar', 'other.jar'],
      }),
    ];
    const args = launchArguments(list);
    expect(args.projectIds).toEqual(['sodium', 'lithium', 'iris']);
    expect(args.filenames).toEqual(['local.jar', 'other.jar']);
    expect(args.layerRefs).toEqual([
      { module_id: 'B', layer_id: 'B-l0' },
      { module_id: 'A', layer_id: 'A0' },
      { module_id: 'A', layer_id: 'A1' },
    ]);
    expect(launchKey(args.enabledIds)).toBe('A|B');
  });
});

describe('settling a mod held by two selected layers', () => {
  const row = (project_id: string, over: Partial<ListedLayerMod> = {}): ListedLayerMod => ({
    filename: `${project_id}.jar`,
    project_id,
    title: `Title ${project_id}`,
    enabled: true,
    ...over,
  });
  const multi = (listed: Record<string, ListedLayerMod[]>, over: Partial<ModuleDef> = {}) => ({
    module: mod('M', {
      name: 'Pack',
      layerMode: 'multi',
      activeLayerIndex: 2,
      activeLayerIndices: [0, 2],
      layers: [layer('L0'), layer('L1'), layer('L2')],
      ...over,
    }),
    list: async (_m: string, layerId: string) => listed[layerId] ?? [],
  });

  it.each([
    {
      what: 'the newer date wins without asking',
      listed: { L0: [row('p', { date_published: '2024-01-01T00:00:00Z' })], L2: [row('p', { date_published: '2024-06-01T00:00:00Z' })] },
      want: { p: 'L2' },
      asked: 0,
    },
    {
      what: '1.10 beats 1.2 without dates',
      listed: { L0: [row('p', { version_number: '1.10' })], L2: [row('p', { version_number: '1.2' })] },
      want: { p: 'L0' },
      asked: 0,
    },
    {
      what: 'a switched-off copy is no duplicate',
      listed: { L0: [row('p', { version_number: '1.2.3' })], L2: [row('p', { version_number: '1.2.3-beta', enabled: false })] },
      want: {},
      asked: 0,
    },
    {
      what: 'rows without a project id are never duplicates',
      listed: { L0: [row('', { project_id: null, filename: 'a.jar' })], L2: [row('', { project_id: null, filename: 'a.jar' })] },
      want: {},
      asked: 0,
    },
    {
      what: '1.2.3 against 1.2.3-beta asks, and the answer counts',
      listed: { L0: [row('p', { version_number: '1.2.3' })], L2: [row('p', { version_number: '1.2.3-beta' })] },
      want: { p: 'L2' },
      asked: 1,
    },
  ])('$what', async ({ listed, want, asked }) => {
    const { module, list } = multi(listed);
    const questions: DuplicateQuestion[] = [];
    const got = await settleDuplicates([module], list, async (q) => {
      questions.push(q);
      return 'L2';
    });
    expect(got).toEqual(want);
    expect(questions).toHaveLength(asked);
  });

  it('the question names the module and layer of each copy and its version or file', async () => {
    const { module, list } = multi({ L0: [row('p', { version_number: '1.2.3' })], L2: [row('p', { version_number: null, filename: 'p-beta.jar' })] });
    let question: DuplicateQuestion | null = null;
    await settleDuplicates([{ ...module, name: '  ' }], list, async (q) => {
      question = q;
      return 'L0';
    });
    expect(question).toEqual({
      projectId: 'p',
      title: 'Title p',
      entries: [
        { layerId: 'L0', label: 'Untitled · L0', detail: '1.2.3' },
        { layerId: 'L2', label: 'Untitled · L2', detail: 'p-beta.jar' },
      ],
    });
  });

  it('two layers of the same name are told apart by their position', async () => {
    const { module, list } = multi({ L0: [row('p', { version_number: 'a' })], L2: [row('p', { version_number: 'b' })] });
    const named = { ...module, layers: module.layers.map((l) => ({ ...l, name: 'Default' })) };
    const labels: string[] = [];
    await settleDuplicates([named], list, async (q) => {
      labels.push(...q.entries.map((e) => e.label));
      return 'L0';
    });
    expect(labels).toEqual(['Pack · Default (layer 1)', 'Pack · Default (layer 3)']);
  });

  it('cancelling the question cancels the launch', async () => {
    const { module, list } = multi({ L0: [row('p', { version_number: 'a' })], L2: [row('p', { version_number: 'b' })] });
    expect(await settleDuplicates([module], list, async () => null)).toBe('cancelled');
  });

  it('single, inherit and one-layer multi modules are not listed at all', async () => {
    const listed: string[] = [];
    const list = async (_m: string, layerId: string) => {
      listed.push(layerId);
      return [];
    };
    const modules = [
      mod('S', { layers: [layer('S0'), layer('S1')] }),
      mod('I', { layerMode: 'inherit', activeLayerIndex: 1, layers: [layer('I0'), layer('I1', [], [], true)] }),
      mod('M', { layerMode: 'multi', activeLayerIndices: [1], activeLayerIndex: 1, layers: [layer('M0'), layer('M1')] }),
    ];
    expect(await settleDuplicates(modules, list, async () => null)).toEqual({});
    expect(listed).toEqual([]);
  });
});

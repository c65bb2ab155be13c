import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as V from '../../src/lib/installed-view';
import * as B from '../../src/lib/mod-browse';
import * as C from '../../src/lib/clone';
import type { CatalogueHit } from '../../src/lib/install-queue';
import type { ModuleDef } from '../../src/lib/modules';
import { layerDef, moduleDef } from './module-fixture';

const layer = (id: string, modProjectIds: string[] = [], modFilenames: string[] = []) => layerDef(id, { modProjectIds, modFilenames });
const mod = (layers: ModuleDef['layers'], active: number, layerMode = 'single'): ModuleDef =>
  moduleDef({ id: 'M', icon: 'box', color: 'blue', layers, activeLayerIndex: active, layerMode });
const row = (filename: string, extra: Partial<V.ModRow> = {}): V.ModRow => ({ filename, enabled: true, ...extra });

describe('installed rows', () => {
  it.each([
    { r: row('x.jar', { title: 'Lithium' }), name: 'Lithium' },
    { r: row('fabric-api-0.9.jar'), name: 'Fabric API' },
    { r: row('Sodium-fabric.jar'), name: 'Sodium' },
    { r: row('custom.JAR'), name: 'custom' },
  ])('display name of $r.filename', ({ r, name }) => expect(V.displayName(r)).toBe(name));

  it.each([
    { r: row('a.jar'), ok: true },
    { r: row('a.jar', { loader: 'fabric' }), ok: true },
    { r: row('a.jar', { loader: 'forge', loaders: ['forge'] }), ok: false },
    { r: row('a.jar', { loader: 'forge', loaders: ['forge', 'fabric'] }), ok: true },
  ])('loader match $r.loader $r.loaders', ({ r, ok }) => expect(V.loaderMatches(r, 'fabric')).toBe(ok));

  it('own rows: one card per file name ignoring case; the companion shows without reference', () => {
    const m = mod([layer('L0', ['P'], ['b.jar'])], 0);
    const rows = [row('a.jar', { project_id: 'P' }), row('A.JAR', { project_id: 'P' }), row('b.jar'), row('c.jar'), row('tolvex-companion-1_20_1.jar')];
    expect(V.viewLists(m, rows, 'fabric').own.map((r) => r.filename)).toEqual(['a.jar', 'b.jar', 'tolvex-companion-1_20_1.jar']);
  });

  it('inherit mode shows what the layers below contain', () => {
    const m = mod([layer('L0', ['P']), layer('L1', [], ['own.jar'])], 1, 'inherit');
    const rows = [row('p.jar', { project_id: 'P' }), row('own.jar'), row('other.jar')];
    const lists = V.viewLists(m, rows, 'fabric');
    expect(lists.own.map((r) => r.filename)).toEqual(['own.jar']);
    expect(lists.inherited.map((r) => r.filename)).toEqual(['p.jar']);
    expect(V.viewLists({ ...m, layerMode: 'single' }, rows, 'fabric').inherited).toEqual([]);
  });

  it.each([
    { search: 'fab api', title: 'Fabric API', ok: true },
    { search: 'fab api', title: 'Fabric Language', ok: false },
    { search: '  ', title: 'Anything', ok: true },
  ])('search "$search" against $title', ({ search, title, ok }) => {
    const shown = V.shownList({ own: [row('x.jar', { title })], inherited: [] }, [], search);
    expect(shown.main.length === 1).toBe(ok);
  });

  it('pending entries sort with own rows and match title plus description', () => {
    const pending: V.PendingEntry = { key: 'project:Q', projectId: 'Q', title: 'Beta', description: 'fast chunks', iconUrl: null, status: 'Pending', error: null, desiredEnabled: true };
    const shown = V.shownList({ own: [row('c.jar', { title: 'Gamma' }), row('a.jar', { title: 'Alpha' })], inherited: [] }, [pending], '');
    expect(shown.main.map((i) => i.name)).toEqual(['Alpha', 'Beta', 'Gamma']);
    expect(V.shownList({ own: [], inherited: [] }, [pending], 'beta fast').main).toHaveLength(1);
  });

  it.each(['', 'sodium', 'SODIUM extra', 'fast', 'zzz', 'é'])('a search "%s" keeps the whole list\'s order, ties included', (search) => {
    // Equal titles keep the listing's order; a search only leaves items out of the sorted list.
    const own = [row('s2.jar', { title: 'Sodium' }), row('e.jar', { title: 'écran' }), row('s1.jar', { title: 'Sodium' }), row('x.jar', { title: 'Sodium Extra' }), row('z.jar', { title: 'Zoom' })];
    const pending: V.PendingEntry[] = [{ key: 'project:Q', projectId: 'Q', title: 'Sodium', description: 'fast', iconUrl: null, status: 'Pending', error: null, desiredEnabled: true }];
    const lists = { own, inherited: [row('i.jar', { title: 'Sodium' })] };
    const full = V.sortedList(lists, pending);
    expect(full.main.map((i) => i.key)).toEqual(['file:e.jar', 'file:s2.jar', 'file:s1.jar', 'project:Q', 'file:x.jar', 'file:z.jar']);
    const tokens = V.searchTokens(search);
    const hay = (i: V.ShownItem) => (i.kind === 'row' ? i.name : `${i.entry.title} ${i.entry.description}`);
    const shown = V.searchShown(full, search);
    expect(shown.main).toEqual(full.main.filter((i) => V.passes(hay(i), tokens)));
    expect(shown.inherited).toEqual(full.inherited.filter((i) => V.passes(hay(i), tokens)));
  });

  it('lists made ahead serve only the same rows, module and loader, and never hold pending entries', () => {
    const m = mod([layer('L0', ['P'], ['b.jar'])], 0);
    const rows = [row('a.jar', { project_id: 'P', title: 'Zeta' }), row('b.jar', { title: 'Alpha' }), row('c.jar')];
    const lists = V.viewListsOf(m, rows, 'fabric');
    const sorted = V.sortedListOf(lists, []);
    expect(V.viewListsOf(m, rows, 'fabric')).toBe(lists);
    expect(V.sortedListOf(lists, [])).toBe(sorted);
    expect(sorted.main.map((i) => i.name)).toEqual(['Alpha', 'Zeta']);
    // A changed module (a reference removed), another loader or another listing is listed afresh.
    const edited = { ...m, layers: [layer('L0', ['P'])] };
    expect(V.viewListsOf(edited, rows, 'fabric').own.map((r) => r.filename)).toEqual(['a.jar']);
    const forge = [row('a.jar', { project_id: 'P', loader: 'fabric', loaders: ['fabric'] })];
    expect(V.viewListsOf(m, forge, 'fabric').own).toHaveLength(1);
    expect(V.viewListsOf(m, forge, 'forge').own).toHaveLength(0);
    expect(V.viewListsOf(m, [...rows], 'fabric')).not.toBe(lists);
    const pending: V.PendingEntry = { key: 'project:Q', projectId: 'Q', title: 'Beta', description: '', iconUrl: null, status: 'Pending', error: null, desiredEnabled: true };
    expect(V.sortedListOf(lists, [pending]).main.map((i) => i.name)).toEqual(['Alpha', 'Beta', 'Zeta']);
    expect(V.sortedListOf(lists, [])).toBe(sorted);
  });

  it.each([
    { states: [true, true], want: 'enabled' },
    { states: [false], want: 'disabled' },
    { states: [true, false], want: 'mixed' },
  ])('selection state $states', ({ states, want }) => expect(V.selectionState(states)).toBe(want));

  it.each([
    { selected: [], key: 'a', additive: false, want: ['a'] },
    { selected: ['a'], key: 'a', additive: false, want: [] },
    { selected: ['a', 'b'], key: 'a', additive: false, want: ['a'] },
    { selected: ['a'], key: 'b', additive: true, want: ['a', 'b'] },
    { selected: ['a', 'b'], key: 'b', additive: true, want: ['a'] },
  ])('click on $key with $selected additive=$additive', ({ selected, key, additive, want }) =>
    expect([...V.clickSelection(new Set(selected), key, additive)]).toEqual(want));
});

describe('dependency conflicts', () => {
  const w = (needed: string, by: string): V.DependencyWarning => ({
    needed_filename: `${needed}.jar`, needed_title: needed, required_by_filename: `${by}.jar`, required_by_title: by,
  });

  it('groups by needed title with sorted requirers', () => {
    expect(V.groupWarnings([w('Lib', 'Zed'), w('Api', 'B'), w('Lib', 'Ann'), w('Lib', 'Zed')])).toEqual([
      { title: 'Api', requiredBy: ['B'] },
      { title: 'Lib', requiredBy: ['Ann', 'Zed'] },
    ]);
  });

  it.each([
    { choice: 'safe' as const, asked: ['A.jar'], want: [] },
    { choice: 'safe' as const, asked: ['A.jar', 'C.jar'], want: ['C.jar'] },
    { choice: 'all' as const, asked: ['A.jar'], want: ['A.jar', 'B.jar'] },
  ])('$choice on $asked when B needs A', ({ choice, asked, want }) => expect(V.conflictTargets(asked, [w('A', 'B')], choice)).toEqual(want));
});

describe('dropped files', () => {
  it.each([
    { line: 'file:///C:/mods/a.JAR', path: 'C:\\mods\\a.JAR' },
    { line: 'file:///home/me/My%20Mods/b.jar', path: '/home/me/My Mods/b.jar' },
    { line: '/plain/path.jar', path: '/plain/path.jar' },
  ])('$line', ({ line, path }) => expect(V.uriToPath(line)).toBe(path));

  it('keeps only jars, once each, and skips comment lines', () => {
    const paths = V.uriListPaths('# comment\nfile:///C:/mods/a.JAR\r\nfile:///C:/mods/notes.txt\n');
    expect(V.jarPaths([...paths, ' C:\\mods\\a.JAR '])).toEqual(['C:\\mods\\a.JAR']);
  });
});

describe('small texts of the installed view', () => {
  it.each([
    { path: 'C:\\mods\\bad.jar', error: 'File not found', want: 'Could not add bad.jar: File not found' },
    { path: '/home/me/x.JAR', error: 'Only .jar files are supported', want: 'Could not add x.JAR: Only .jar files are supported' },
  ])('a refused $path', ({ path, error, want }) => expect(V.couldNotAdd(path, error)).toBe(want));
});

describe('catalogue search', () => {
  const hits = (from: number, n: number): CatalogueHit[] =>
    Array.from({ length: n }, (_, i) => ({ project_id: `P${from + i}`, title: `Mod ${from + i}`, description: '' }));
  let calls: { query: string; offset: number }[];
  let answers: ((a: B.SearchAnswer) => void)[];
  let online: boolean;
  const search = () =>
    new B.ModSearch({
      isOnline: () => online,
      selectedVersion: () => '1.20.1',
      activeLoader: () => 'fabric',
      search: (query, _v, _l, offset) => {
        calls.push({ query, offset });
        return new Promise((ok) => answers.push(ok));
      },
      onChange: () => undefined,
      now: () => Date.now(),
    });

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    answers = [];
    online = true;
  });
  afterEach(() => vi.useRealTimers());

  it('typing fast sends one search 260 ms after the last key', async () => {
    const s = search();
    for (const q of ['s', 'so', 'sod']) {
      s.type(q);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(160);
    expect(calls).toEqual([{ query: 'sod', offset: 0 }]);
  });

  it('an answer to an older request is dropped', async () => {
    const s = search();
    const first = s.run(false);
    const second = s.run(false);
    answers[1]({ hits: hits(0, 2), total_hits: 2 });
    answers[0]({ hits: hits(100, 5), total_hits: 5 });
    await Promise.all([first, second]);
    expect(s.state.hits.map((h) => h.project_id)).toEqual(['P0', 'P1']);
    expect(s.state.loading).toBe(false);
  });

  it('65 hits page at offsets 30 and 60 and then stop', async () => {
    const s = search();
    const p = s.run(false);
    answers[0]({ hits: hits(0, 30), total_hits: 65 });
    await p;
    for (const [i, from, n] of [[1, 30, 30], [2, 60, 5]]) {
      expect(s.wantsMore(100)).toBe(true);
      const more = s.more();
      expect(s.wantsMore(100)).toBe(false); // one page at a time
      answers[i]({ hits: hits(from, n), total_hits: 65 });
      await more;
    }
    expect(calls.map((c) => c.offset)).toEqual([0, 30, 60]);
    expect(s.state.hits).toHaveLength(65);
    expect(s.wantsMore(0)).toBe(false);
  });

  it('a failed further page keeps the list and says why; it is not asked again until Retry; offline nothing is asked', async () => {
    const s = search();
    const p = s.run(false);
    answers[0]({ hits: hits(0, 30), total_hits: 65 });
    await p;
    const search0 = s['env'].search;
    s['env'].search = () => Promise.reject('error sending request for url (http://127.0.0.1:9/v2/search)');
    await s.more();
    expect(s.state.hits).toHaveLength(30);
    expect(s.state.loadingMore).toBe(false);
    expect(s.state).toMatchObject({ failure: 'error sending request for url (http://127.0.0.1:9/v2/search)', failedMore: true });
    expect(s.wantsMore(0)).toBe(false);
    // Retry asks for the same page; its answer ends the failure.
    s['env'].search = search0;
    const retry = s.more();
    expect(s.state.failure).toBe('');
    answers[1]({ hits: hits(30, 30), total_hits: 65 });
    await retry;
    expect(s.state.hits).toHaveLength(60);
    expect(calls.map((c) => c.offset)).toEqual([0, 30]);
    online = false;
    s.type('x');
    await vi.advanceTimersByTimeAsync(300);
    expect(calls).toHaveLength(2);
    expect(s.wantsMore(0)).toBe(false);
  });

  it.each([
    { name: 'a core rejection as its text', failure: 'error sending request for url (http://127.0.0.1:9/v2/search)', text: 'error sending request for url (http://127.0.0.1:9/v2/search)' },
    { name: 'a failure of the front end with "Error: "', failure: new Error('No internet connection'), text: 'Error: No internet connection' },
  ])('a failed new search leaves the list empty and keeps $name; a new search clears it', async ({ failure, text }) => {
    const s = search();
    const search0 = s['env'].search;
    s['env'].search = () => Promise.reject(failure);
    await s.run(false);
    expect(s.state).toMatchObject({ hits: [], loading: false, failure: text, failedMore: false });
    s['env'].search = search0;
    const again = s.run(false);
    expect(s.state.failure).toBe('');
    answers[0]({ hits: [], total_hits: 0 });
    await again;
    expect(s.state).toMatchObject({ hits: [], failure: '' });
  });

  it('typing a new query offline clears the results of the old one at once; a late answer is dropped', async () => {
    const s = search();
    s.type('sod');
    await vi.advanceTimersByTimeAsync(260);
    answers[0]({ hits: hits(0, 3), total_hits: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.state.hits).toHaveLength(3);
    online = false;
    s.type('sod'); // the same text: the results still answer it
    expect(s.state.hits).toHaveLength(3);
    const slow = s.run(false); // offline: nothing is asked
    await slow;
    s.type('lith');
    expect(s.state.hits).toEqual([]);
    expect(s.state.total).toBe(0);
    await vi.advanceTimersByTimeAsync(300);
    expect(calls).toHaveLength(1);
  });

  it('Enter twice within 650 ms installs one; later the next available', async () => {
    const s = search();
    const p = s.run(false);
    answers[0]({ hits: hits(0, 3), total_hits: 3 });
    await p;
    const queued = new Set<string>(['P0']);
    const stateOf = (h: CatalogueHit): B.HitState => (queued.has(h.project_id) ? 'queued' : 'none');
    const first = s.enter(stateOf, false);
    expect(first?.project_id).toBe('P1');
    queued.add(first!.project_id);
    await vi.advanceTimersByTimeAsync(300);
    expect(s.enter(stateOf, false)).toBeNull();
    await vi.advanceTimersByTimeAsync(400);
    expect(s.enter(stateOf, false)?.project_id).toBe('P2');
    expect(s.enter(stateOf, true)).toBeNull();
  });

  it.each([
    { online: false, query: '', title: 'No Internet Connection' },
    { online: true, query: 'zzz', title: 'No mods found' },
    { online: true, query: ' ', title: 'No popular mods found' },
  ])('empty state online=$online "$query"', ({ online: on, query, title }) => expect(B.emptyState(on, query).title).toBe(title));
});

describe('version changes', () => {
  const r = row('p.jar', { project_id: 'P' });
  it.each([
    { mode: 'inherit', layers: [layer('L0', ['P']), layer('L1'), layer('L2')], active: 2, selected: [], want: 0 },
    { mode: 'inherit', layers: [layer('L0'), layer('L1'), layer('L2', ['P'])], active: 2, selected: [], want: 2 },
    { mode: 'multi', layers: [layer('L0'), layer('L1', ['P']), layer('L2', ['P'])], active: 0, selected: [2, 1], want: 2 },
    { mode: 'single', layers: [layer('L0', ['P']), layer('L1')], active: 1, selected: [], want: 1 },
  ])('$mode with active $active goes to layer $want', ({ mode, layers, active, selected, want }) =>
    expect(V.versionTargetLayer(mod(layers, active, mode), r, selected)).toBe(want));

  it.each([
    { installed: row('a-1.jar', { version_id: 'V1' }), v: { id: 'V1', filename: 'other.jar' }, current: true },
    { installed: row('a-1.jar'), v: { id: 'V9', filename: 'a-1.jar' }, current: true },
    { installed: row('a-1.jar', { version_id: 'V1' }), v: { id: 'V2', filename: 'a-1.jar' }, current: false },
  ])('current version $v.id for $installed.filename', ({ installed, v, current }) =>
    expect(V.isCurrentVersion({ ...v, version_number: '1', game_versions: [], compatible: true }, installed)).toBe(current));
});

describe('cloning', () => {
  const src = mod([layer('A', ['P', 'Q'], ['x.jar']), layer('B', ['P'], ['y.jar']), layer('C')], 0);

  it('counts distinct mods of a module and the mods of a layer', () => {
    expect(C.moduleModCount(src)).toBe(4);
    expect(C.layerModCount(src.layers[0])).toBe(3);
    expect(C.modsLabel(1)).toBe('1 mod');
  });

  it('offers modules other than the open one that hold a reference', () => {
    const empty = { ...mod([layer('E')], 0), id: 'E' };
    expect(C.cloneSources([src, empty], 'other').map((m) => m.id)).toEqual(['M']);
    expect(C.cloneSources([src], 'M')).toEqual([]);
  });

  it("the launcher's companion jar counts nowhere: not as a source, a mod or a cloned file", () => {
    const companionOnly = { ...mod([layer('E', [], ['tolvex-companion-0.1.0.jar']), layer('F', ['tolvex-companion'])], 0), id: 'E' };
    expect(C.cloneSources([companionOnly], 'other')).toEqual([]);
    expect(C.moduleModCount(companionOnly)).toBe(0);
    const withCompanion = mod([layer('A', ['P'], ['x.jar', 'Tolvex-Companion-0.2.0.JAR'])], 0);
    expect(C.moduleModCount(withCompanion)).toBe(2);
    expect(C.layerModCount(withCompanion.layers[0])).toBe(2);
    expect(C.userFiles(['x.jar', 'tolvex-companion-0.1.0.jar'])).toEqual(['x.jar']);
  });

  it.each([
    { chosen: null, want: [0, 1, 2] },
    { chosen: new Set([0, 1, 2]), want: [0, 1, 2] },
    { chosen: new Set([2, 0]), want: [0, 2] },
  ])('chosen layers $chosen', ({ chosen, want }) => expect(C.chosenLayers(3, chosen)).toEqual(want));

  it.each([
    { open: 1, names: ['Base', ' ', 'Top'], want: ['Base', 'Layer 3', 'Top'], capped: false },
    { open: 4, names: ['Base', 'Mid', 'Top'], want: ['Base', null, null], capped: true },
  ])('destinations into a module of $open layers (cap 5)', ({ open, names, want, capped }) => {
    const plan = C.planDestinations(open, 5, names);
    expect(plan.steps.map((s) => s.newLayer)).toEqual(want);
    expect(plan.capped).toBe(capped);
  });

  it('result texts', () => {
    expect(C.cloneToast(3, true)).toBe('Cloned 3 mods (some layers doubled up — hit the layer limit)');
    expect(C.notAvailableToast(1, '1.21.1', ['Old Mod'], false)).toBe('Cloned 1 mod. Not available for 1.21.1: Old Mod');
  });
});

// The companion goes into the game only beside a Fabric API jar of the same launch.
describe('the companion without the Fabric API', () => {
  const API = 'P7dR8mSH';
  const companion = row('tolvex-companion-0.1.0.jar', { project_id: 'tolvex-companion' });
  const api = (enabled = true) => row('fabric-api-0.92.jar', { project_id: API, enabled });
  const other = (enabled: boolean, ids: string[]): ModuleDef => moduleDef({ id: 'O', enabled, modProjectIds: ids, layers: [layer('O0', ids)] });
  it.each([
    { name: 'a layer with the companion alone', m: mod([layer('L0')], 0), rows: [companion], list: [], out: true },
    { name: 'an enabled Fabric API beside it', m: mod([layer('L0', [API])], 0), rows: [companion, api()], list: [], out: false },
    { name: 'a Fabric API switched off', m: mod([layer('L0', [API])], 0), rows: [companion, api(false)], list: [], out: true },
    { name: 'a local Fabric API jar', m: mod([layer('L0', [], ['fabric-api-local.jar'])], 0), rows: [companion, row('fabric-api-local.jar')], list: [], out: false },
    { name: 'inherited from below', m: mod([layer('L0', [API]), layer('L1')], 1, 'inherit'), rows: [companion, api()], list: [], out: false },
    { name: 'a lower layer a single-mode launch leaves out', m: mod([layer('L0', [API]), layer('L1')], 1), rows: [companion, api()], list: [], out: true },
    { name: 'another selected layer in multi mode', m: { ...mod([layer('L0', [API]), layer('L1')], 1, 'multi'), activeLayerIndices: [0, 1] }, rows: [companion], list: [], out: false },
    { name: 'another enabled module', m: mod([layer('L0')], 0), rows: [companion], list: [other(true, [API])], out: false },
    { name: 'another module switched off', m: mod([layer('L0')], 0), rows: [companion], list: [other(false, [API])], out: true },
  ])('$name → left out: $out', ({ m, rows, list, out }) => {
    expect(V.companionLeftOut(m, V.viewLists(m, rows, 'fabric'), [m, ...list])).toBe(out);
  });
});

describe('a mod card letter', async () => {
  const { modInitial } = await import('../../src/components/mods/ModIcon.svelte');
  it.each([
    { name: 'sodium', want: 'S' },
    { name: '', want: '?' },
    { name: '1up', want: '1' },
    // A plain letter followed by a combining accent is one character to the reader.
    { name: 'e\u0301toile', want: 'E\u0301' },
    { name: '\u00e9toile', want: '\u00c9' },
    { name: '👍🏽 mods', want: '👍🏽' },
    { name: '1\ufe0f\u20e3 keys', want: '1\ufe0f\u20e3' },
  ])('$name → $want', ({ name, want }) => expect(modInitial(name)).toBe(want));
});

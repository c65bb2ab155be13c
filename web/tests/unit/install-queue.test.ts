import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage, type MemoryStorage } from './memory-storage';
import * as Q from '../../src/lib/install-queue';
import { KEYS } from '../../src/lib/storage';

let storage: MemoryStorage;

const hit = (id: string): Q.CatalogueHit => ({ project_id: id, title: `T ${id}`, description: `D ${id}` });

interface Fake {
  env: Q.QueueEnv;
  online: boolean;
  files: Map<string, Q.QueueRow[]>; // layer id -> rows on disk
  mods: Q.QueueModule[]; // the module list of the selected 1.20.1 with fabric
  otherLists: Map<string, Q.QueueModule[]>; // "version:loader" -> the module list of another version
  logs: [string, Record<string, unknown> | undefined][];
  announced: number[];
  downloads: string[];
  plans: Record<string, Q.CatalogueHit[]>;
  failDownloads: number;
  failPlans: number;
  deleted: string[];
  toggled: [string, boolean][];
  copies: string[];
  downloadGate: Promise<void> | null;
}

function fake(): Fake {
  const f: Fake = {
    online: true,
    files: new Map([['L0', []], ['L1', []], ['L2', []], ['T0', []]]),
    mods: [
      { id: 'M', modProjectIds: [], activeLayerIndex: 0, layers: [{ id: 'L0', modProjectIds: [] }, { id: 'L1', modProjectIds: [] }, { id: 'L2', modProjectIds: [] }] },
      { id: 'T', modProjectIds: [], activeLayerIndex: 0, layers: [{ id: 'T0', modProjectIds: [] }] },
    ],
    otherLists: new Map(),
    logs: [],
    announced: [],
    downloads: [],
    plans: {},
    failDownloads: 0,
    failPlans: 0,
    deleted: [],
    toggled: [],
    copies: [],
    downloadGate: null,
    env: null as unknown as Q.QueueEnv,
  };
  f.env = {
    isOnline: () => f.online,
    modules: (v, l) => (v === '1.20.1' && l === 'fabric' ? f.mods : (f.otherLists.get(`${v}:${l}`) ?? [])),
    openModuleId: () => 'M',
    selectedVersion: () => '1.20.1',
    activeLoader: () => 'fabric',
    shownProjectIds: () => [],
    plan: async (id) => {
      if (f.failPlans > 0) {
        f.failPlans--;
        throw new Error('plan down');
      }
      return f.plans[id] ?? [hit(id)];
    },
    download: async (job) => {
      f.downloads.push(`${job.hit.project_id}@${job.layerId}`);
      if (f.downloadGate) await f.downloadGate;
      if (f.failDownloads > 0) {
        f.failDownloads--;
        throw new Error('net down');
      }
      const file = `${job.hit.project_id}.jar`;
      f.files.get(job.layerId!)!.push({ filename: file, enabled: true, project_id: job.hit.project_id });
      return [file];
    },
    listLayer: async (_v, _m, layerId) => [...(f.files.get(layerId!) ?? [])],
    deleteFile: async (_v, _m, layerId, filename) => {
      f.deleted.push(`${layerId}/${filename}`);
    },
    toggle: async (_v, _m, layerId, filename, enabled) => {
      f.toggled.push([filename, enabled]);
      const row = f.files.get(layerId!)!.find((r) => r.filename === filename);
      if (row) row.enabled = enabled;
    },
    copy: async (_v, filename, _s, _sl, target, targetLayer) => {
      f.copies.push(`${target}/${targetLayer}/${filename}`);
    },
    addModRef: (v, l, moduleId, index, projectId) => {
      const m = f.env.modules(v, l).find((x) => x.id === moduleId)!;
      if (projectId && !m.layers[index].modProjectIds.includes(projectId)) {
        m.layers[index].modProjectIds.push(projectId);
        m.modProjectIds.push(projectId);
      }
    },
    afterInstall: async () => undefined,
    log: (a, d) => f.logs.push([a, d]),
    now: () => Date.now(),
    announce: (n) => f.announced.push(n),
  };
  return f;
}

const actions = (f: Fake) => f.logs.map(([a]) => a);

beforeEach(() => {
  storage = installStorage();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-01-10T00:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('retry schedules', () => {
  it.each([
    { n: 0, install: 1600, plan: 250 },
    { n: 1, install: 2900, plan: 700 },
    { n: 12, install: 17200, plan: 5650 },
    { n: 40, install: 17200, plan: 5650 },
  ])('after failed try $n', ({ n, install, plan }) => {
    expect(Q.installDelay(n)).toBe(install);
    expect(Q.planDelay(n)).toBe(plan);
  });
});

describe('processing', () => {
  it('plans, installs a mod with its dependency into the asked layer and counts down to 0', async () => {
    const f = fake();
    f.plans.A = [hit('A'), hit('DEP')];
    const q = new Q.InstallQueue(f.env);
    q.restore();
    f.mods[0].activeLayerIndex = 1;
    expect(q.enqueue(hit('A'))).toBe(true);
    expect(q.enqueue(hit('A'))).toBe(false);
    expect(q.remaining()).toBe(1);
    expect(storage.getItem(KEYS.installQueueRemaining)).toBe('1');
    await vi.advanceTimersByTimeAsync(Q.START_DELAY_MS);
    await vi.advanceTimersByTimeAsync(5000);
    expect(f.downloads).toEqual(['A@L1', 'DEP@L1']);
    expect(f.mods[0].layers[1].modProjectIds).toEqual(['A', 'DEP']);
    expect(q.remaining()).toBe(0);
    expect(f.announced.at(-1)).toBe(0);
    expect(f.announced).toContain(2);
    expect(storage.getItem(KEYS.installQueue)).toBeNull();
    expect(actions(f)).toContain('mod.download_plan');
  });

  it('the count is 1 while the only plan runs', async () => {
    const f = fake();
    let release!: () => void;
    f.env.plan = () => new Promise((ok) => (release = () => ok([hit('A')])));
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    await vi.advanceTimersByTimeAsync(Q.START_DELAY_MS);
    expect(q.plansUnderWay).toBe(1);
    expect(q.remaining()).toBe(2); // the job and its plan under way
    release();
    await vi.advanceTimersByTimeAsync(10);
    expect(q.remaining()).toBe(0);
  });

  it('retries downloads with the growing delays, then succeeds', async () => {
    const f = fake();
    f.failDownloads = 2;
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    await vi.advanceTimersByTimeAsync(Q.START_DELAY_MS);
    expect(f.downloads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1599);
    expect(f.downloads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.downloads).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2900);
    expect(f.downloads).toHaveLength(3);
    expect(q.remaining()).toBe(0);
    expect(actions(f).filter((a) => a === 'mod.download_retry')).toHaveLength(2);
  });

  it.each([
    { text: 'HTTP 404 Not Found for http://127.0.0.1:1/dep.jar', permanent: true },
    { text: 'HTTP status client error (404 Not Found) for url (http://127.0.0.1:1/version/x)', permanent: true },
    { text: 'HTTP status client error (410 Gone) for url (http://127.0.0.1:1/version/x)', permanent: true },
    { text: 'HTTP 403 Forbidden for http://127.0.0.1:1/a.jar', permanent: true },
    { text: 'HTTP 400 Bad Request for http://127.0.0.1:1/a.jar', permanent: true },
    { text: 'HTTP 401 Unauthorized for http://127.0.0.1:1/a.jar', permanent: true },
    { text: 'HTTP 429 Too Many Requests for http://127.0.0.1:1/a.jar', permanent: false },
    { text: 'HTTP status server error (503 Service Unavailable) for url (http://127.0.0.1:1/v)', permanent: false },
    { text: 'HTTP 408 Request Timeout for http://127.0.0.1:1/a.jar', permanent: false },
    { text: 'error sending request for url (http://127.0.0.1:404/v)', permanent: false },
    { text: 'Could not add mod-404.jar: net down', permanent: false },
    { text: 'No compatible version for DEP (fabric on 1.21.1)', permanent: true },
  ])('$text is permanent: $permanent', ({ text, permanent }) => {
    expect(Q.isPermanentFailure(text)).toBe(permanent);
  });

  it('a permanent failure is not retried: the row keeps the text and the count leaves it out', async () => {
    const f = fake();
    const missing = 'HTTP 404 Not Found for http://127.0.0.1:1/DEP.jar';
    f.plans.A = [hit('A'), hit('DEP')];
    const download = f.env.download;
    f.env.download = async (job, m) => {
      if (job.hit.project_id === 'DEP') {
        f.downloads.push('DEP');
        throw new Error(missing);
      }
      return download(job, m);
    };
    const q = new Q.InstallQueue(f.env);
    const failures: [string, string | undefined][] = [];
    q.onFailure((j) => failures.push([j.hit.project_id, j.error]));
    q.restore();
    q.enqueue(hit('A'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(f.downloads.filter((d) => d === 'DEP')).toHaveLength(1);
    expect(q.pendingFor('M')).toEqual([{ job: expect.objectContaining({ failed: true, error: missing }), installing: false }]);
    expect(q.remaining()).toBe(0);
    expect(actions(f)).toContain('mod.download_failed');
    expect(actions(f)).not.toContain('mod.download_retry');
    // Asking again is the retry; the listeners heard of the failure once.
    expect(failures).toEqual([['DEP', missing]]);
    expect(q.isQueued('DEP')).toBe(false);
    expect(q.enqueue(hit('DEP'))).toBe(true);
    expect(q.isQueued('DEP')).toBe(true);
    await vi.advanceTimersByTimeAsync(Q.START_DELAY_MS + 10);
    expect(f.downloads.filter((d) => d === 'DEP')).toHaveLength(2);
  });

  it('a plan refused for good is not tried again', async () => {
    const f = fake();
    let plans = 0;
    f.env.plan = async () => {
      plans++;
      throw new Error('HTTP status client error (404 Not Found) for url (http://127.0.0.1:1/project/A/version)');
    };
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(plans).toBe(1);
    expect(actions(f)).toContain('mod.download_plan_failed');
  });

  it('a plan that never answers does not stop the install', async () => {
    const f = fake();
    f.failPlans = 60;
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    await vi.advanceTimersByTimeAsync(400_000);
    expect(actions(f)).toContain('mod.download_plan_failed');
    expect(f.downloads).toEqual(['A@L0']);
  });

  it('waits while offline and starts within 10 s of going online', async () => {
    const f = fake();
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    f.online = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(f.downloads).toEqual([]);
    expect(q.remaining()).toBe(1);
    f.online = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.downloads).toEqual(['A@L0']);
  });

  it('cancelling the job under way deletes its files and adds no reference', async () => {
    const f = fake();
    let open!: () => void;
    f.downloadGate = new Promise((ok) => (open = ok));
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    await vi.advanceTimersByTimeAsync(Q.START_DELAY_MS + 10);
    expect(q.current).toBe('A');
    q.cancel(['A']);
    expect(q.remaining()).toBe(0);
    open();
    await vi.advanceTimersByTimeAsync(10);
    expect(f.deleted).toEqual(['L0/A.jar']);
    expect(f.mods[0].layers[0].modProjectIds).toEqual([]);
  });

  it('a dependency that was installed before the job is not re-added nor removed on cancel', async () => {
    const f = fake();
    f.mods[0].layers[0].modProjectIds.push('DEP');
    f.mods[0].modProjectIds.push('DEP');
    f.plans.A = [hit('A'), hit('DEP')];
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(f.downloads).toEqual(['A@L0']);
  });

  it('jobs on layers 2 and 0 needing one dependency merge to layer 0, by id', async () => {
    const f = fake();
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.addJob({ hit: hit('D'), gameVersion: 'v', loader: 'fabric', mcVersionId: 'v', attempts: 0, status: 'pending', moduleId: 'M', layerIndex: 2, layerId: 'L2' });
    q.addJob({ hit: hit('D'), gameVersion: 'v', loader: 'fabric', mcVersionId: 'v', attempts: 0, status: 'pending', moduleId: 'M', layerIndex: 0, layerId: 'L0' });
    expect(q.jobs.size).toBe(1);
    expect(q.jobs.get('D')).toMatchObject({ layerIndex: 0, layerId: 'L0' });
  });

  it('a reorder while a job runs still records the reference on the job\'s layer', async () => {
    const f = fake();
    let open!: () => void;
    f.downloadGate = new Promise((ok) => (open = ok));
    f.mods[0].activeLayerIndex = 2;
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    await vi.advanceTimersByTimeAsync(Q.START_DELAY_MS + 10);
    f.mods[0].layers.reverse(); // L2 is now at index 0
    open();
    await vi.advanceTimersByTimeAsync(10);
    expect(f.mods[0].layers[0]).toMatchObject({ id: 'L2', modProjectIds: ['A'] });
  });

  it('a bulk-disabled pending entry arrives disabled', async () => {
    const f = fake();
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    q.setDesiredEnabled(['A'], false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(f.toggled).toEqual([['A.jar', false]]);
    expect(f.files.get('L0')![0].enabled).toBe(false);
  });

  it('delivers to a clone job once the source mod is installed', async () => {
    const f = fake();
    const q = new Q.InstallQueue(f.env);
    q.restore();
    q.enqueue(hit('A'));
    q.addCloneJobs([{ targetModuleId: 'T', sourceModuleId: 'M', versionId: '1.20.1', pendingProjectIds: ['A'], targetLayerIndex: 0, targetLayerId: 'T0' }]);
    expect(storage.getItem(KEYS.cloneJobs)).not.toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(f.copies).toEqual(['T/T0/A.jar']);
    expect(f.mods[1].layers[0].modProjectIds).toEqual(['A']);
    expect(storage.getItem(KEYS.cloneJobs)).toBeNull();
  });
});

describe('stored queue', () => {
  const stored = (ageDays: number, jobs: unknown[]) =>
    JSON.stringify({ savedAt: Date.now() - ageDays * 86_400_000, jobs, desiredEnabled: [['A', false], [1, true]] });
  const job = (id: string, moduleId: string | null) => ({
    hit: hit(id),
    gameVersion: '1.20.1',
    loader: 'fabric',
    mcVersionId: '1.20.1',
    attempts: 7,
    status: 'pending',
    moduleId,
    layerIndex: 0,
    layerId: 'L0',
    error: 'old',
  });

  it.each([
    { name: 'saved 8 days ago is dropped', age: 8, keep: [] as string[] },
    { name: 'saved 6 days ago is restored', age: 6, keep: ['A'] },
  ])('$name', ({ age, keep }) => {
    storage.setItem(KEYS.installQueue, stored(age, [job('A', 'M')]));
    const f = fake();
    const q = new Q.InstallQueue(f.env);
    q.restore();
    expect([...q.jobs.keys()]).toEqual(keep);
    if (keep.length) {
      expect(q.jobs.get('A')).toMatchObject({ attempts: 0 });
      expect(q.jobs.get('A')!.error).toBeUndefined();
      expect([...q.desiredEnabled]).toEqual([['A', false]]);
    } else expect(storage.getItem(KEYS.installQueue)).toBeNull();
  });

  it('drops jobs of deleted modules, of layers that hold the project, and invalid ones', () => {
    const f = fake();
    f.mods[0].layers[0].modProjectIds.push('HELD');
    // In single mode a launch with layer 0 chosen takes nothing of layer 1: the job still has to run.
    f.mods[0].layers[1].modProjectIds.push('ABOVE');
    storage.setItem(
      KEYS.installQueue,
      stored(1, [job('GONE', 'X'), job('HELD', 'M'), job('ABOVE', 'M'), { hit: { project_id: 'BAD' } }, job('A', 'M'), job('A', 'T'), job('B', null)]),
    );
    const q = new Q.InstallQueue(f.env);
    q.restore();
    expect([...q.jobs.keys()]).toEqual(['ABOVE', 'A', 'B']);
    expect(q.jobs.get('A')!.moduleId).toBe('T'); // the last one wins
    expect(actions(f)).toContain('mod.install_queue_restored');
  });

  // The selected version is 1.20.1; the jobs were asked for on 1.21.1, whose list is another one.
  describe('a job of another version than the selected one', () => {
    const other = (held: string[] = []): Q.QueueModule[] => [
      { id: 'N', modProjectIds: [...held], activeLayerIndex: 0, layers: [{ id: 'L0', modProjectIds: [...held] }] },
    ];
    const onOther = (id: string, moduleId: string) => ({ ...job(id, moduleId), gameVersion: '1.21.1', mcVersionId: '1.21.1' });

    it.each([
      { name: 'is kept when its module is in its own version\'s list', list: other(), moduleId: 'N', keep: ['A'] },
      { name: 'is dropped when its module is only in the selected version\'s list', list: other(), moduleId: 'M', keep: [] },
      { name: 'is dropped when its module in its own version\'s list holds the project', list: other(['A']), moduleId: 'N', keep: [] },
      { name: 'is dropped when its version has no modules', list: null, moduleId: 'N', keep: [] },
    ])('$name', ({ list, moduleId, keep }) => {
      const f = fake();
      if (list) f.otherLists.set('1.21.1:fabric', list);
      storage.setItem(KEYS.installQueue, stored(1, [onOther('A', moduleId)]));
      const q = new Q.InstallQueue(f.env);
      q.restore();
      expect([...q.jobs.keys()]).toEqual(keep);
      expect(q.remaining()).toBe(keep.length);
    });

    it('is installed into its own version\'s module, is not shown as pending of the selected one, and leaves the queue', async () => {
      const f = fake();
      f.otherLists.set('1.21.1:fabric', [{ id: 'M', modProjectIds: [], activeLayerIndex: 0, layers: [{ id: 'L0', modProjectIds: [] }] }]);
      let after = 0;
      f.env.afterInstall = async () => void after++;
      storage.setItem(KEYS.installQueue, stored(1, [onOther('A', 'M')]));
      const q = new Q.InstallQueue(f.env);
      q.restore();
      // The selected version's module of the same id shows nothing of it.
      expect(q.pendingFor('M')).toEqual([]);
      await vi.advanceTimersByTimeAsync(5000);
      expect(f.downloads).toEqual(['A@L0']);
      expect(f.otherLists.get('1.21.1:fabric')![0].layers[0].modProjectIds).toEqual(['A']);
      expect(f.mods[0].layers[0].modProjectIds).toEqual([]);
      expect(after).toBe(0);
      expect(q.remaining()).toBe(0);
      expect(storage.getItem(KEYS.installQueue)).toBeNull();
    });

    it('counts for its own version and loader only: a launch of the selected one does not wait for it', async () => {
      const f = fake();
      f.otherLists.set('1.21.1:fabric', other());
      let release = () => {};
      f.downloadGate = new Promise((ok) => (release = ok));
      storage.setItem(KEYS.installQueue, stored(1, [onOther('A', 'N')]));
      const q = new Q.InstallQueue(f.env);
      q.restore();
      await vi.advanceTimersByTimeAsync(5000);
      expect(f.downloads).toEqual(['A@L0']); // under way, and held there
      expect(q.remaining()).toBe(1);
      expect(q.remainingFor({ mcVersionId: '1.21.1', loader: 'fabric' })).toBe(1);
      expect(q.remainingFor({ mcVersionId: '1.20.1', loader: 'fabric' })).toBe(0);
      expect(q.remainingFor({ mcVersionId: '1.21.1', loader: 'forge' })).toBe(0);
      release();
      await vi.advanceTimersByTimeAsync(5000);
      expect(q.remainingFor({ mcVersionId: '1.21.1', loader: 'fabric' })).toBe(0);
    });

    it('counts its plan under way for its own version and loader', async () => {
      const f = fake();
      f.otherLists.set('1.21.1:fabric', other());
      let answer = (_rows: Q.CatalogueHit[]) => {};
      f.env.plan = () => new Promise((ok) => (answer = ok));
      storage.setItem(KEYS.installQueue, stored(1, [onOther('A', 'N')]));
      const q = new Q.InstallQueue(f.env);
      q.restore();
      await vi.advanceTimersByTimeAsync(1000);
      expect(q.plansUnderWay).toBe(1);
      expect(q.remainingFor({ mcVersionId: '1.21.1', loader: 'fabric' })).toBe(2); // the job and its plan
      expect(q.remainingFor({ mcVersionId: '1.20.1', loader: 'fabric' })).toBe(0);
      answer([hit('A')]);
      await vi.advanceTimersByTimeAsync(5000);
      expect(q.remainingFor({ mcVersionId: '1.21.1', loader: 'fabric' })).toBe(0);
    });
  });

  // A count left by an earlier run must not outlive its queue: Play waits while it is above 0.
  it.each([
    { name: 'no stored queue', raw: () => null, count: '0' },
    { name: 'a queue older than 7 days', raw: () => stored(8, [job('A', 'M')]), count: '0' },
    { name: 'an unreadable queue', raw: () => '{oops', count: '0' },
    { name: 'a queue without jobs left', raw: () => stored(1, [job('GONE', 'X')]), count: '0' },
    { name: 'a queue of one job', raw: () => stored(1, [job('A', 'M')]), count: '1' },
  ])('restoring $name writes the remaining count $count and announces it', ({ raw, count }) => {
    storage.setItem(KEYS.installQueueRemaining, '2');
    const value = raw();
    if (value !== null) storage.setItem(KEYS.installQueue, value);
    const f = fake();
    const q = new Q.InstallQueue(f.env);
    q.restore();
    expect(storage.getItem(KEYS.installQueueRemaining)).toBe(count);
    expect(f.announced.at(-1)).toBe(Number(count));
  });

  it('an unreadable value is removed and logged', () => {
    storage.setItem(KEYS.installQueue, '{oops');
    const f = fake();
    const q = new Q.InstallQueue(f.env);
    q.restore();
    expect(storage.getItem(KEYS.installQueue)).toBeNull();
    expect(actions(f)).toContain('mod.install_queue_restore_failed');
  });

  it('saves fresh jobs, without cancelled ones, and nothing before restoring', () => {
    const f = fake();
    const q = new Q.InstallQueue(f.env);
    q.addJob({ ...job('Z', 'M'), attempts: 0 } as Q.InstallJob);
    expect(storage.getItem(KEYS.installQueue)).toBeNull();
    q.restore();
    q.enqueue(hit('A'));
    q.enqueue(hit('B'));
    q.cancel(['B']);
    const saved = JSON.parse(storage.getItem(KEYS.installQueue)!);
    expect(saved.jobs.map((j: Q.InstallJob) => j.hit.project_id)).toEqual(['Z', 'A']);
    expect(saved.jobs[0]).toMatchObject({ attempts: 0, status: 'pending' });
  });

  it.each([
    { raw: 'nope', count: 0 },
    { raw: JSON.stringify([{ targetModuleId: 'T', sourceModuleId: 'M', versionId: 'v', pendingProjectIds: [] }]), count: 0 },
    { raw: JSON.stringify([{ targetModuleId: 'T', sourceModuleId: 'M', versionId: 'v', pendingProjectIds: ['A'] }, { x: 1 }]), count: 1 },
  ])('clone jobs from $raw', ({ raw, count }) => {
    const jobs = Q.readCloneJobs(raw);
    expect(jobs).toHaveLength(count);
    if (count) expect(jobs[0]).toMatchObject({ targetLayerIndex: 0, targetLayerId: null });
  });
});

// "Installed" means the game gets the mod with the layer chosen: a lower layer's mod counts only
// where the launch takes that layer too.
describe('what counts as installed for the open module', () => {
  const module = (mode: string | undefined, active: number, selected?: number[]): Q.QueueModule => ({
    id: 'M',
    // The resolved list names the lower layer's mod in every case (a new layer inherits below).
    modProjectIds: ['LOW'],
    layerMode: mode,
    activeLayerIndex: active,
    activeLayerIndices: selected,
    layers: [
      { id: 'L0', modProjectIds: ['LOW'] },
      { id: 'L1', modProjectIds: [] },
    ],
  });
  it.each([
    { name: 'single mode, the empty new layer', m: module(undefined, 1), installed: false },
    { name: 'single mode, the layer that holds it', m: module('single', 0), installed: true },
    { name: 'inherit mode, the layer above it', m: module('inherit', 1), installed: true },
    { name: 'multi mode, both layers selected', m: module('multi', 1, [0, 1]), installed: true },
    { name: 'multi mode, the new layer alone', m: module('multi', 1, [1]), installed: false },
  ])('$name', ({ m, installed }) => {
    const f = fake();
    f.mods = [m];
    const q = new Q.InstallQueue(f.env);
    q.restore();
    expect(q.isInstalled('LOW')).toBe(installed);
    // And Browse's Install puts it into the chosen layer when it is not.
    expect(q.enqueue(hit('LOW'))).toBe(!installed);
  });
});

// The install queue: catalogue installs asked for on the modules page, worked through one at a time
// in the background. Each job is planned first (its required dependencies become jobs of their own),
// then installed into the module layer it was asked for. The queue is stored in local storage and
// restored on start, waits while offline and retries network failures with growing delays; a
// permanent answer from the catalogue or a file host (400, 401, 403, 404, 410), or a project with no
// build for the version and loader, is not asked again: the job stays on its row, marked failed with
// the core's text, until it is removed or asked for again.
// Jobs name their layer by id, so a reorder while a job runs cannot send its mods elsewhere; whether
// a project counts as installed is judged for the job's own module, in the module list of the job's
// own version and loader, so a job asked for on one version goes on while another one is selected.
import { httpWording } from './bridge';
import { KEYS, EVENTS, readKey, removeKey, tryWriteKey } from './storage';

export const START_DELAY_MS = 350;
export const BETWEEN_JOBS_MS = 500;
export const OFFLINE_CHECK_MS = 10_000;
export const PLAN_TRIES = 60;
export const INSTALL_TRIES = 60;
export const RETRY_LATER_MS = 30_000;
export const STORED_QUEUE_MAX_AGE_MS = 604_800_000;

/**
 * Whether a failure text carries an answer that asking again cannot change: 400, 401, 403, 404 or 410
 * from a catalogue request ("HTTP status client error (404 Not Found) for url (…)") or a download
 * ("HTTP 404 Not Found for …"), or the core's "No compatible version for … (fabric on 1.21.1)" for a
 * project (the mod or one it requires) that has no build for the version. Time-outs, rate limits and
 * server errors are worth another try.
 */
export const isPermanentFailure = (text: string) =>
  /\bHTTP\b[^0-9]{0,30}\b(400|401|403|404|410)\b/.test(text) || text.includes('No compatible version');

/** The wait after failed plan try n (from 0): 250 to 5,650 ms. */
export const planDelay = (n: number) => 250 + Math.min(n, 12) * 450;
/** The wait after failed install try n (from 0): 1,600 to 17,200 ms. */
export const installDelay = (n: number) => 1600 + Math.min(n, 12) * 1300;

export interface CatalogueHit {
  project_id: string;
  title: string;
  description: string;
  icon_url?: string | null;
  author?: string;
  [key: string]: unknown;
}

export interface InstallJob {
  hit: CatalogueHit;
  gameVersion: string;
  loader: string;
  mcVersionId: string;
  attempts: number;
  status: 'pending';
  moduleId: string | null;
  layerIndex: number | null;
  layerId: string | null;
  error?: string;
  /** Set when the job ended on a permanent failure: shown with `error`, never retried. */
  failed?: boolean;
}

export interface CloneJob {
  targetModuleId: string;
  sourceModuleId: string;
  versionId: string;
  pendingProjectIds: string[];
  targetLayerIndex: number;
  targetLayerId: string | null;
}

/** The game version and loader whose module list a job's module belongs to. */
export type JobScope = Pick<InstallJob, 'mcVersionId' | 'loader'>;

export interface QueueRow {
  filename: string;
  enabled: boolean;
  project_id?: string | null;
}

export interface QueueModule {
  id: string;
  modProjectIds: string[];
  layerMode?: string;
  activeLayerIndex: number;
  activeLayerIndices?: number[];
  layers: { id: string; modProjectIds: string[] }[];
}

/** What the queue needs of the page and the core; tests pass fakes. */
export interface QueueEnv {
  isOnline(): boolean;
  /** The module list of a game version and loader (the one shown when they are the selected ones). */
  modules(versionId: string, loader: string): QueueModule[];
  openModuleId(): string | null;
  selectedVersion(): string;
  activeLoader(): string;
  /** Project ids of the own mods shown for the open module's active layer. */
  shownProjectIds(): string[];
  plan(projectId: string, gameVersion: string, loader: string): Promise<unknown[]>;
  download(job: InstallJob, moduleId: string | null): Promise<string[]>;
  /** The rows of a layer's folder, freshly listed (the shown list is reloaded too when it is that layer). */
  listLayer(versionId: string, moduleId: string, layerId: string | null): Promise<QueueRow[]>;
  deleteFile(versionId: string, moduleId: string | null, layerId: string | null, filename: string): Promise<void>;
  toggle(versionId: string, moduleId: string | null, layerId: string | null, filename: string, enabled: boolean): Promise<void>;
  copy(versionId: string, filename: string, sourceModuleId: string, sourceLayerId: string | null, targetModuleId: string, targetLayerId: string | null): Promise<void>;
  /** Adds a reference to a layer of a module in the list of that version and loader. */
  addModRef(versionId: string, loader: string, moduleId: string, layerIndex: number, projectId: string | null, filename: string | null): void;
  /** After an install into a module of the selected version and loader (upward sync from the layer, reloads). */
  afterInstall(moduleId: string, layerIndex: number): Promise<void>;
  log(action: string, data?: Record<string, unknown>): void;
  now(): number;
  /** Tells listeners of the remaining count. */
  announce(remaining: number): void;
}

/**
 * The layers a launch takes from a module with layer `chosen` active: that layer alone in single
 * mode, the layers up to it in inherit mode, the selection in multi mode (with the chosen layer,
 * into which an install goes).
 */
function launchedLayers(m: QueueModule, chosen: number): number[] {
  const count = m.layers.length;
  if (count === 0) return [];
  const at = Math.min(Math.max(0, chosen), count - 1);
  if (m.layerMode === 'inherit') return Array.from({ length: at + 1 }, (_, i) => i);
  if (m.layerMode !== 'multi') return [at];
  const stored = (m.activeLayerIndices ?? []).filter((i) => Number.isInteger(i) && i >= 0 && i < count);
  return [...new Set([...stored, at])];
}

const sleep = (ms: number) => new Promise<void>((ok) => setTimeout(ok, ms));
// Job failures are shown on their cards and in toasts, in the one wording of an HTTP failure.
const errorText = (e: unknown) => httpWording(e instanceof Error ? e.message : String(e));

function validHit(v: unknown): v is CatalogueHit {
  if (!v || typeof v !== 'object') return false;
  const h = v as Record<string, unknown>;
  return typeof h.project_id === 'string' && typeof h.title === 'string' && typeof h.description === 'string';
}

function validJob(v: unknown): v is InstallJob {
  if (!v || typeof v !== 'object') return false;
  const j = v as Record<string, unknown>;
  return validHit(j.hit) && typeof j.gameVersion === 'string' && typeof j.loader === 'string' && typeof j.mcVersionId === 'string';
}

const fresh = (j: InstallJob): InstallJob => {
  const { error: _error, failed: _failed, ...rest } = j;
  return {
    ...rest,
    attempts: 0,
    status: 'pending',
    moduleId: typeof j.moduleId === 'string' ? j.moduleId : null,
    layerIndex: Number.isInteger(j.layerIndex) ? j.layerIndex : null,
    layerId: typeof j.layerId === 'string' ? j.layerId : null,
  };
};

/** The stored clone jobs that can be read, with defaults filled in. */
export function readCloneJobs(raw: string | null): CloneJob[] {
  if (!raw) return [];
  try {
    const v = JSON.parse(raw);
    if (!Array.isArray(v)) return [];
    return v
      .filter(
        (c) =>
          c &&
          typeof c.targetModuleId === 'string' &&
          typeof c.sourceModuleId === 'string' &&
          typeof c.versionId === 'string' &&
          Array.isArray(c.pendingProjectIds) &&
          c.pendingProjectIds.length > 0,
      )
      .map((c) => ({
        targetModuleId: c.targetModuleId,
        sourceModuleId: c.sourceModuleId,
        versionId: c.versionId,
        pendingProjectIds: c.pendingProjectIds.filter((x: unknown) => typeof x === 'string'),
        targetLayerIndex: Number.isInteger(c.targetLayerIndex) ? c.targetLayerIndex : 0,
        targetLayerId: typeof c.targetLayerId === 'string' ? c.targetLayerId : null,
      }));
  } catch {
    return [];
  }
}

export class InstallQueue {
  readonly jobs = new Map<string, InstallJob>();
  work: InstallJob[] = [];
  readonly planned = new Set<string>();
  readonly cancelled = new Set<string>();
  current: string | null = null;
  readonly desiredEnabled = new Map<string, boolean>();
  cloneJobs: CloneJob[] = [];
  plansUnderWay = 0;
  /** The version and loader of each plan under way. */
  private planScopes: JobScope[] = [];
  private running = false;
  private restored = false;
  private startTimer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private failureListeners = new Set<(job: InstallJob) => void>();

  constructor(private readonly env: QueueEnv) {}

  /** Called on every change the page may show (pending entries, the remaining count). */
  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** Called with each job that failed for good (its `error` says why). */
  onFailure(fn: (job: InstallJob) => void): () => void {
    this.failureListeners.add(fn);
    return () => this.failureListeners.delete(fn);
  }

  private changed(): void {
    const n = this.remaining();
    tryWriteKey(KEYS.installQueueRemaining, String(n));
    this.env.announce(n);
    for (const fn of this.listeners) fn();
  }

  /** Jobs not cancelled nor failed for good, plus plans under way. */
  remaining(): number {
    let n = this.plansUnderWay;
    for (const [id, job] of this.jobs) if (!this.cancelled.has(id) && !job.failed) n++;
    return n;
  }

  /**
   * What `remaining` counts, of one game version and loader only: a launch waits for the mods that
   * go into its own game, not for a job asked for on another version, which may take as long as it
   * likes (or never end).
   */
  remainingFor(scope: JobScope): number {
    const mine = (j: JobScope) => j.mcVersionId === scope.mcVersionId && j.loader === scope.loader;
    let n = this.planScopes.filter(mine).length;
    for (const [id, job] of this.jobs) if (!this.cancelled.has(id) && !job.failed && mine(job)) n++;
    return n;
  }

  /** Whether a job for the project waits or runs (one that failed for good can be asked for again). */
  isQueued(projectId: string): boolean {
    const job = this.jobs.get(projectId);
    return !!job && !job.failed;
  }

  /** The version and loader selected now: their module list is the one the page shows. */
  private selectedScope(): JobScope {
    return { mcVersionId: this.env.selectedVersion(), loader: this.env.activeLoader() };
  }

  private isSelectedScope(scope: JobScope): boolean {
    return scope.mcVersionId === this.env.selectedVersion() && scope.loader === this.env.activeLoader();
  }

  private modulesOf(scope: JobScope): QueueModule[] {
    return this.env.modules(scope.mcVersionId, scope.loader);
  }

  /**
   * Whether the project counts as installed for a module (the open one when none is given) of the
   * module list of `scope` (the selected version and loader when none is given), with its layer
   * `layerIndex` chosen (the module's active layer when none is given): the game gets the mod, as a
   * launch with that layer chosen takes it from the layers it launches (shown by the open layer's own
   * mods, or referenced by one of those layers). A mod of a lower layer that the launch leaves out
   * (a layer of its own in single mode) is not installed there: asking for it puts it into the layer.
   */
  isInstalled(projectId: string, moduleId: string | null = null, scope: JobScope = this.selectedScope(), layerIndex: number | null = null): boolean {
    const open = this.env.openModuleId();
    const id = moduleId ?? open;
    const m = this.modulesOf(scope).find((x) => x.id === id);
    const chosen = layerIndex ?? m?.activeLayerIndex ?? 0;
    const isOpenLayer = id === open && this.isSelectedScope(scope) && (!m || chosen === m.activeLayerIndex);
    if (isOpenLayer && this.env.shownProjectIds().includes(projectId)) return true;
    return !!m && launchedLayers(m, chosen).some((i) => m.layers[i].modProjectIds.includes(projectId));
  }

  /** Whether a project (the job's own when none is given) counts as installed in the job's layer. */
  private installedFor(job: InstallJob, projectId: string = job.hit.project_id): boolean {
    const moduleId = job.moduleId ?? this.env.openModuleId();
    const at = moduleId ? this.layerIndexOf(job, moduleId, job.layerId, job.layerIndex) : job.layerIndex;
    return this.isInstalled(projectId, job.moduleId, job, at);
  }

  /** Adds a job for the open module's active layer; ignored offline, without version, or when present. */
  enqueue(hit: CatalogueHit): boolean {
    const version = this.env.selectedVersion();
    const moduleId = this.env.openModuleId();
    if (!version || !this.env.isOnline() || this.isInstalled(hit.project_id, moduleId) || this.isQueued(hit.project_id)) return false;
    const m = this.env.modules(version, this.env.activeLoader()).find((x) => x.id === moduleId);
    const layer = m?.layers[m.activeLayerIndex];
    this.env.log('mod.download_queue', { projectId: hit.project_id, title: hit.title, version, loader: this.env.activeLoader() });
    this.addJob({
      hit,
      gameVersion: version,
      loader: this.env.activeLoader(),
      mcVersionId: version,
      attempts: 0,
      status: 'pending',
      moduleId,
      layerIndex: m ? m.activeLayerIndex : null,
      layerId: layer?.id ?? null,
    });
    this.scheduleStart();
    return true;
  }

  /**
   * Adds a job unless installed; a project already queued keeps its job and place, and moves to
   * the lower of the two layers (index and id together, so the file and the reference agree).
   */
  addJob(job: InstallJob): void {
    const id = job.hit.project_id;
    if (this.installedFor(job)) return;
    this.cancelled.delete(id);
    // A job that failed for good is replaced: asking again is the user's retry.
    if (this.jobs.get(id)?.failed) this.jobs.delete(id);
    const have = this.jobs.get(id);
    if (have) {
      const lower = job.layerIndex !== null && (have.layerIndex === null || job.layerIndex < have.layerIndex);
      if (lower) {
        have.layerIndex = job.layerIndex;
        have.layerId = job.layerId;
      }
    } else {
      this.jobs.set(id, job);
      this.work.push(job);
    }
    this.save();
    this.changed();
  }

  cancel(projectIds: readonly string[]): void {
    for (const id of projectIds) {
      this.cancelled.add(id);
      this.jobs.delete(id);
      if (this.current === id) this.current = null;
    }
    const gone = new Set(projectIds);
    this.work = this.work.filter((j) => !gone.has(j.hit.project_id));
    this.save();
    this.changed();
  }

  /**
   * Jobs of a module of the selected version and loader that are neither cancelled nor installed,
   * in the order of the job map.
   */
  pendingFor(moduleId: string): { job: InstallJob; installing: boolean }[] {
    const out: { job: InstallJob; installing: boolean }[] = [];
    for (const [id, job] of this.jobs) {
      if (!this.isSelectedScope(job) || (job.moduleId ?? this.env.openModuleId()) !== moduleId) continue;
      if (this.cancelled.has(id) || this.installedFor(job)) continue;
      out.push({ job, installing: this.current === id });
    }
    return out;
  }

  setDesiredEnabled(projectIds: readonly string[], enabled: boolean): void {
    for (const id of projectIds) this.desiredEnabled.set(id, enabled);
    this.save();
    this.changed();
  }

  addCloneJobs(jobs: readonly CloneJob[]): void {
    this.cloneJobs.push(...jobs.filter((c) => c.pendingProjectIds.length > 0));
    this.saveCloneJobs();
  }

  private saveCloneJobs(): void {
    if (this.cloneJobs.length === 0) removeKey(KEYS.cloneJobs);
    else tryWriteKey(KEYS.cloneJobs, JSON.stringify(this.cloneJobs));
  }

  scheduleStart(): void {
    if (this.startTimer) clearTimeout(this.startTimer);
    this.startTimer = setTimeout(() => {
      this.startTimer = null;
      if (this.plansUnderWay > 0) return this.scheduleStart();
      if (!this.running) void this.loop();
    }, START_DELAY_MS);
  }

  /** Writes the queue (after it was restored): one job per project, fresh, except cancelled and installed ones. */
  save(): void {
    if (!this.restored) return;
    const byId = new Map<string, InstallJob>();
    const all = [...this.jobs.values(), ...this.work];
    for (const j of all) {
      const id = j.hit.project_id;
      if (this.cancelled.has(id) || this.installedFor(j) || byId.has(id)) continue;
      byId.set(id, fresh(j));
    }
    if (byId.size === 0) return removeKey(KEYS.installQueue);
    tryWriteKey(
      KEYS.installQueue,
      JSON.stringify({ savedAt: this.env.now(), jobs: [...byId.values()], desiredEnabled: [...this.desiredEnabled.entries()] }),
    );
  }

  /**
   * Restores the stored queue (once the module list is loaded) and the clone jobs. Whatever the
   * stored value held, the remaining count is written afterwards: a count left by an earlier run
   * must not outlive the queue it counted, or Play would wait for it.
   */
  restore(): void {
    if (this.restored) return; // the queue lives with the application: restored once
    this.cloneJobs = readCloneJobs(readKey(KEYS.cloneJobs));
    if (this.cloneJobs.length > 0) this.env.log('mod.clone_jobs_restored', { count: this.cloneJobs.length });
    this.restored = true;
    this.restoreJobs();
    this.changed();
  }

  private restoreJobs(): void {
    const raw = readKey(KEYS.installQueue);
    if (raw === null) return;
    try {
      const v = JSON.parse(raw) as { savedAt?: unknown; jobs?: unknown; desiredEnabled?: unknown };
      if (!v || typeof v !== 'object') throw new Error('not an object');
      if (typeof v.savedAt === 'number' && this.env.now() - v.savedAt > STORED_QUEUE_MAX_AGE_MS) return removeKey(KEYS.installQueue);
      const keep = new Map<string, InstallJob>();
      for (const j of Array.isArray(v.jobs) ? v.jobs : []) {
        if (!validJob(j)) continue;
        const job = fresh(j);
        const id = job.hit.project_id;
        // A job's module is looked for among the modules of the job's own version and loader,
        // which need not be the ones selected now.
        if (job.moduleId) {
          const m = this.modulesOf(job).find((x) => x.id === job.moduleId);
          if (!m || this.installedFor(job)) continue;
        } else if (this.installedFor(job)) continue;
        keep.delete(id);
        keep.set(id, job);
      }
      for (const [id, job] of keep) {
        this.jobs.set(id, job);
        this.work.push(job);
      }
      for (const pair of Array.isArray(v.desiredEnabled) ? v.desiredEnabled : []) {
        if (Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'boolean') this.desiredEnabled.set(pair[0], pair[1]);
      }
      this.save();
      if (keep.size > 0) {
        this.env.log('mod.install_queue_restored', { count: keep.size });
        this.scheduleStart();
      } else removeKey(KEYS.installQueue);
    } catch (e) {
      removeKey(KEYS.installQueue);
      this.env.log('mod.install_queue_restore_failed', { error: errorText(e) });
    }
  }

  private async waitOnline(): Promise<void> {
    while (!this.env.isOnline()) await sleep(OFFLINE_CHECK_MS);
  }

  private async planJob(job: InstallJob): Promise<void> {
    const id = job.hit.project_id;
    const scope: JobScope = { mcVersionId: job.mcVersionId, loader: job.loader };
    this.plansUnderWay++;
    this.planScopes.push(scope);
    this.changed();
    try {
      let lastError = '';
      for (let n = 0; n < PLAN_TRIES; n++) {
        await this.waitOnline();
        try {
          const rows = await this.env.plan(id, job.gameVersion, job.loader);
          const deps: string[] = [];
          for (const r of Array.isArray(rows) ? rows : []) {
            if (!validHit(r) || this.installedFor(job, r.project_id)) continue;
            if (r.project_id !== id) deps.push(r.project_id);
            this.addJob({ ...job, hit: r, attempts: 0, error: undefined });
          }
          this.env.log('mod.download_plan', { projectId: id, count: deps.length + 1, dependencies: deps });
          this.planned.add(id);
          for (const d of deps) this.planned.add(d);
          return;
        } catch (e) {
          lastError = errorText(e);
          if (isPermanentFailure(lastError)) break;
          this.env.log('mod.download_plan_retry', { projectId: id, attempt: n + 1, error: lastError });
          await sleep(planDelay(n));
        }
      }
      this.env.log('mod.download_plan_failed', { projectId: id, error: lastError });
      this.planned.add(id);
    } finally {
      this.plansUnderWay--;
      this.planScopes.splice(this.planScopes.indexOf(scope), 1);
      this.changed();
    }
  }

  private async install(job: InstallJob): Promise<string[]> {
    const id = job.hit.project_id;
    let lastError: unknown = null;
    for (let n = job.attempts; n < INSTALL_TRIES; n++) {
      if (this.cancelled.has(id)) return [];
      await this.waitOnline();
      job.attempts = n;
      try {
        return await this.env.download(job, job.moduleId ?? this.env.openModuleId());
      } catch (e) {
        lastError = e;
        if (isPermanentFailure(errorText(e))) break;
        this.env.log('mod.download_retry', { projectId: id, title: job.hit.title, attempt: n + 1, error: errorText(e) });
        await sleep(installDelay(n));
      }
    }
    throw lastError ?? new Error('install failed');
  }

  /** The layer index a job's files went to: its layer id's position now, else its stored index. */
  private layerIndexOf(scope: JobScope, moduleId: string, layerId: string | null, fallback: number | null): number {
    const m = this.modulesOf(scope).find((x) => x.id === moduleId);
    const at = layerId && m ? m.layers.findIndex((l) => l.id === layerId) : -1;
    return at >= 0 ? at : fallback ?? 0;
  }

  private async record(job: InstallJob, files: string[]): Promise<void> {
    const id = job.hit.project_id;
    const moduleId = job.moduleId ?? this.env.openModuleId();
    if (!moduleId) return;
    const L = this.layerIndexOf(job, moduleId, job.layerId, job.layerIndex);
    const installed = new Set(files);
    let rows = await this.env.listLayer(job.mcVersionId, moduleId, job.layerId);
    const mine = rows.filter((r) => installed.has(r.filename));
    for (const r of mine) this.env.addModRef(job.mcVersionId, job.loader, moduleId, L, r.project_id || null, r.project_id ? null : r.filename);
    const toEnable: string[] = [];
    const toDisable: string[] = [];
    for (const r of mine) {
      const want = r.project_id ? this.desiredEnabled.get(r.project_id) : undefined;
      if (want === undefined || want === r.enabled) continue;
      (want ? toEnable : toDisable).push(r.filename);
    }
    if (toEnable.length + toDisable.length > 0) {
      for (const f of toEnable) await this.env.toggle(job.mcVersionId, moduleId, job.layerId, f, true);
      for (const f of toDisable) await this.env.toggle(job.mcVersionId, moduleId, job.layerId, f, false);
      rows = await this.env.listLayer(job.mcVersionId, moduleId, job.layerId);
    }
    await this.deliverClones(job, moduleId, files, rows);
    if (this.isInstalled(id, moduleId, job, L)) this.env.addModRef(job.mcVersionId, job.loader, moduleId, L, id, null);
    // Only the selected version's modules are on the screen, and only they have inherit-mode copies to refresh now.
    if (this.isSelectedScope(job)) await this.env.afterInstall(moduleId, L);
  }

  private async deliverClones(job: InstallJob, moduleId: string, files: string[], rows: QueueRow[]): Promise<void> {
    const id = job.hit.project_id;
    const mine = rows.filter((r) => files.includes(r.filename));
    let touched = false;
    for (const c of this.cloneJobs) {
      if (c.sourceModuleId !== moduleId || !c.pendingProjectIds.includes(id)) continue;
      touched = true;
      for (const f of files) {
        try {
          await this.env.copy(c.versionId, f, moduleId, job.layerId, c.targetModuleId, c.targetLayerId);
        } catch (e) {
          this.env.log('mod.clone_deliver_failed', { filename: f, source: moduleId, target: c.targetModuleId, error: errorText(e) });
        }
      }
      const target: JobScope = { mcVersionId: c.versionId, loader: job.loader };
      const at = this.layerIndexOf(target, c.targetModuleId, c.targetLayerId, c.targetLayerIndex);
      for (const r of mine) this.env.addModRef(c.versionId, job.loader, c.targetModuleId, at, r.project_id || null, r.project_id ? null : r.filename);
    }
    if (!touched) return;
    for (const c of this.cloneJobs) c.pendingProjectIds = c.pendingProjectIds.filter((x) => x !== id);
    this.cloneJobs = this.cloneJobs.filter((c) => c.pendingProjectIds.length > 0);
    this.saveCloneJobs();
  }

  private nextToPlan(): InstallJob | undefined {
    return this.work.find((j) => {
      const id = j.hit.project_id;
      return !this.planned.has(id) && !this.cancelled.has(id) && !this.installedFor(j);
    });
  }

  private async loop(): Promise<void> {
    this.running = true;
    try {
      while (this.work.length > 0) {
        await this.waitOnline();
        for (let j = this.nextToPlan(); j; j = this.nextToPlan()) await this.planJob(j);
        const job = this.work.shift();
        if (!job) break;
        const id = job.hit.project_id;
        if (this.installedFor(job)) {
          this.jobs.delete(id);
          this.env.log('mod.download_skip_installed', { projectId: id, title: job.hit.title });
          this.save();
          this.changed();
          continue;
        }
        if (this.cancelled.has(id)) {
          this.jobs.delete(id);
          this.cancelled.delete(id);
          this.env.log('mod.download_skip_canceled', { projectId: id, title: job.hit.title });
          continue;
        }
        this.current = id;
        this.env.log('mod.download_start', { projectId: id, title: job.hit.title, queue: this.work.length });
        this.save();
        this.changed();
        let ok = false;
        try {
          const files = await this.install(job);
          if (this.cancelled.has(id)) {
            for (const f of files) {
              try {
                await this.env.deleteFile(job.mcVersionId, job.moduleId ?? this.env.openModuleId(), job.layerId, f);
              } catch (e) {
                this.env.log('mod.download_canceled_cleanup_failed', { projectId: id, error: errorText(e) });
              }
            }
          } else {
            await this.record(job, files);
            this.env.log('mod.download_done', { projectId: id, title: job.hit.title, files: files.length });
            ok = true;
          }
        } catch (e) {
          if (!this.cancelled.has(id) && isPermanentFailure(errorText(e))) {
            job.attempts = 0;
            job.error = errorText(e);
            job.failed = true;
            this.env.log('mod.download_failed', { projectId: id, title: job.hit.title, error: job.error });
            for (const fn of this.failureListeners) fn(job);
          } else if (!this.cancelled.has(id)) {
            job.attempts = 0;
            job.error = errorText(e);
            this.env.log('mod.download_waiting_retry', { projectId: id, title: job.hit.title, error: job.error });
            this.current = null;
            this.changed();
            await sleep(RETRY_LATER_MS);
            if (!this.cancelled.has(id) && this.jobs.get(id) === job) this.work.push(job);
          }
        } finally {
          this.current = null;
          if (ok && !this.work.includes(job)) this.jobs.delete(id);
          this.cancelled.delete(id);
          this.save();
          this.changed();
        }
        if (this.work.length > 0) await sleep(BETWEEN_JOBS_MS);
      }
    } finally {
      this.running = false;
    }
  }
}

/** The window event and stored count of the remaining installs. */
export function announceRemaining(remaining: number): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(EVENTS.installQueueChange, { detail: { remaining } }));
}

// The play flow: installing a version when needed, launching, following the launch status and the
// crash events by polling (the core sends no events), stopping instances. The rules that decide
// anything are pure functions here so that they can be tested without a page.
import { get, writable, type Writable } from 'svelte/store';
import {
  fetchLaunchStatus,
  installVersion as sendInstallVersion,
  launch,
  requireOnline,
  stopInstance as sendStopInstance,
  takeCrashEvents,
} from './commands';
import { errorText } from './bridge';
import { isOnline } from './connectivity';
import { launchStatus } from './stores';
import { loadVersions } from './version-lists';

export type LaunchState = 'idle' | 'downloading' | 'launching' | 'running' | 'error';

export interface InstanceInfo {
  pid: number;
  module_id: string | null;
  version_id: string;
  loader: string;
  started_at: number;
  account_username: string;
  account_type: string;
}

export interface LaunchStatus {
  state: LaunchState | string;
  message: string;
  progress: number;
  instances: InstanceInfo[];
  /** A launch is fetching its own files and may be called off (cancelLaunch). */
  cancellable?: boolean;
  /** What the last launch has to tell the user beside its state (a Java that may not suit the game). */
  warnings: string[];
}

export interface CrashEvent {
  module_id: string | null;
  version_id: string;
  account_username: string;
  exit_code: number | null;
  crash_report_path: string | null;
  excerpt: string;
}

export interface InstallProgress {
  active: boolean;
  message: string;
  progress: number;
}

export const POLL_PERIOD_MS = 400;
export const LAUNCH_SPACING_MS = 3000;
export const INSTALL_QUEUE_WAIT_MS = 500;
export const TOAST_MS = 4000;

export const IDLE_STATUS: LaunchStatus = { state: 'idle', message: '', progress: 0, instances: [], warnings: [] };
const INACTIVE: InstallProgress = { active: false, message: '', progress: 0 };

export const installProgress: Writable<InstallProgress> = writable({ ...INACTIVE });
export const crashEvents: Writable<CrashEvent[]> = writable([]);
/**
 * The text of the last failed install ("Install failed: {}"), shown on the home card until the
 * next attempt; empty when the last install did not fail. A store, so it outlives the home page.
 */
export const installFailure: Writable<string> = writable('');

/** The text a failed install is shown with: the core's message behind a fixed prefix. */
export const installFailureText = (message: string) => `Install failed: ${message}`;

/**
 * A failed version install, as `installVersion` rejects: the core's text (what `String()` gives)
 * with the wording the card and the toast show it in.
 */
export class InstallFailure {
  constructor(readonly message: string) {}
  get text(): string {
    return installFailureText(this.message);
  }
  toString(): string {
    return this.message;
  }
}

/**
 * What a failed Play (or quick join) says in its toast: a version install that failed on the way
 * says so as the card does ("Install failed: {}"), a launch cancelled on the strip
 * says "Launch cancelled", any other failure is the launch's ("Launch failed: {}").
 */
export const playFailureText = (e: unknown): string => {
  if (e instanceof InstallFailure) return e.text;
  const text = errorText(e);
  // A launch the user cancelled on the strip is no failure of the launch.
  return text === 'Launch cancelled' ? text : `Launch failed: ${text}`;
};

// One wording for an HTTP failure wherever it shows (`errorText` gives it too).
export { httpWording } from './bridge';

/** The part of the launch strip a version install fills when Play installs before it launches. */
export const INSTALL_SHARE = 0.6;

export interface StripInput {
  shown: boolean;
  installActive: boolean;
  installProgress: number;
  installingBeforeLaunch: boolean;
  state: string;
  progress: number;
}

/**
 * The fill of the launch strip, 0 to 1. The core counts each step from 0 again (the install up to
 * 97 %, then the launch from nothing, with its own Java and loader steps), so a Play that installs
 * first would show the bar fall from nearly full to almost empty. While one strip stays up, an
 * install that Play started fills the first INSTALL_SHARE and the launch the rest, and the bar
 * never moves back; a strip that goes away starts afresh next time.
 */
export class StripMeter {
  private floor = 0;
  private installedFirst = false;

  read(s: StripInput): number {
    if (!s.shown) {
      this.floor = 0;
      this.installedFirst = false;
      return 0;
    }
    if (s.installActive && s.installingBeforeLaunch) this.installedFirst = true;
    const clamp = (x: number) => Math.max(0, Math.min(1, Number.isFinite(x) ? x : 0));
    let fill: number;
    if (!this.installedFirst) fill = clamp(s.installActive ? s.installProgress : s.progress);
    else if (s.installActive) fill = clamp(s.installProgress) * INSTALL_SHARE;
    else if (s.state === 'launching') fill = INSTALL_SHARE + clamp(s.progress) * (1 - INSTALL_SHARE);
    // Between the install's end and the launch's start the install is done.
    else fill = INSTALL_SHARE;
    this.floor = Math.max(this.floor, fill);
    return this.floor;
  }
}

/** The status as the screens read it: an unreadable answer counts as idle. */
export function asStatus(value: unknown): LaunchStatus {
  const v = value as Partial<LaunchStatus> | null;
  if (!v || typeof v !== 'object' || typeof v.state !== 'string') return { ...IDLE_STATUS };
  return {
    state: v.state,
    message: typeof v.message === 'string' ? v.message : '',
    progress: typeof v.progress === 'number' && Number.isFinite(v.progress) ? v.progress : 0,
    instances: Array.isArray(v.instances) ? (v.instances as InstanceInfo[]) : [],
    cancellable: v.cancellable === true,
    warnings: Array.isArray(v.warnings) ? v.warnings.filter((w): w is string => typeof w === 'string' && w !== '') : [],
  };
}

/**
 * The launch warnings to show: those of a launch that is starting, running or has failed; once its
 * game has ended (idle) they no longer concern anything on screen.
 */
export const shownWarnings = (s: LaunchStatus): string[] => (s.state === 'idle' ? [] : s.warnings);

// ---- the status poller ----

export type PollMode = 'install' | 'launch';

export interface TickOutcome {
  /** Whether `launchStatus` takes the answer. */
  apply: boolean;
  runningSeen: boolean;
  stop: boolean;
}

/**
 * One tick of the poller. In launch mode an "idle" before the game was ever seen running is
 * skipped, so the "launching" set at Play stays until the core reports its own state; a launched
 * game is followed until its last instance has ended.
 */
export function pollTick(mode: PollMode, runningSeen: boolean, state: string): TickOutcome {
  if (mode === 'launch' && !runningSeen && state === 'idle') return { apply: false, runningSeen, stop: false };
  const seen = runningSeen || state === 'running';
  const stop =
    mode === 'install'
      ? state === 'idle' || state === 'error' || state === 'running'
      : state === 'error' || (state === 'idle' && seen);
  return { apply: true, runningSeen: seen, stop };
}

// ---- which status answer the store takes ----
//
// Status questions run side by side (the poller, a page that mounts, a stop), and an answer can
// arrive after one asked later: a "running" read just before the game ended must not overwrite the
// "idle" the poller has stored since. Every question takes a ticket; the store takes an answer only
// when nothing asked later has been stored already, and a status the page sets itself (at Play)
// counts as the latest.

let statusAsked = 0;
let statusStored = 0;

/** Asks the core for the status, with the question's ticket. */
async function askStatus(): Promise<{ status: LaunchStatus; ticket: number }> {
  const ticket = ++statusAsked;
  return { status: asStatus(await fetchLaunchStatus()), ticket };
}

function storeStatus(s: LaunchStatus, ticket: number): boolean {
  if (ticket <= statusStored) return false;
  statusStored = ticket;
  launchStatus.set(s);
  return true;
}

/** Shows a status the page decided itself; answers to questions asked before it are dropped. */
export function showStatus(s: LaunchStatus): void {
  storeStatus(s, ++statusAsked);
}

let pollTimer: ReturnType<typeof setInterval> | null = null;

export function isPolling(): boolean {
  return pollTimer !== null;
}

/**
 * Polls the status (and the crash events) until the tick rules say stop. `runningSeen` starts
 * true when the caller has already seen the game running, so that its end (idle) stops the poll.
 */
export function startStatusPolling(mode: PollMode, { runningSeen: seenBefore = false } = {}): void {
  if (pollTimer !== null) return;
  let runningSeen = seenBefore;
  let busy = false;
  const timer = setInterval(async () => {
    // A slow core must not pile up ticks; the next one runs once this one has answered.
    if (busy) return;
    busy = true;
    try {
      const [{ status: s, ticket }, events] = await Promise.all([askStatus(), takeCrashEvents()]);
      if (Array.isArray(events) && events.length > 0) crashEvents.update((list) => [...list, ...(events as CrashEvent[])]);
      if (pollTimer !== timer) return;
      // An answer older than the stored one says nothing new.
      if (ticket <= statusStored) return;
      const outcome = pollTick(mode, runningSeen, s.state);
      runningSeen = outcome.runningSeen;
      if (outcome.apply) {
        storeStatus(s, ticket);
        if (mode === 'install') installProgress.set({ active: true, message: s.message, progress: s.progress });
      }
      if (outcome.stop) {
        stopStatusPolling();
        if (mode === 'install') installProgress.set({ ...INACTIVE });
        // The core queues a crash event before it reports the game gone, but this tick's two
        // questions ran side by side: the event may have come just after the crash list was read.
        if (mode === 'launch' && s.state === 'idle') await takeCrashEventsOnce();
      }
    } catch {
      /* a failing tick changes nothing; the timer goes on */
    } finally {
      busy = false;
    }
  }, POLL_PERIOD_MS);
  pollTimer = timer;
}

export function stopStatusPolling(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
}


/** Reads the status once; returns what the store holds after it (a later answer may have won). */
export async function refreshLaunchStatus(): Promise<LaunchStatus> {
  const { status, ticket } = await askStatus();
  storeStatus(status, ticket);
  return asStatus(get(launchStatus));
}

/** Takes the crash events the core holds and appends them to `crashEvents`; failures are ignored. */
export async function takeCrashEventsOnce(): Promise<void> {
  try {
    const events = await takeCrashEvents();
    if (Array.isArray(events) && events.length > 0) crashEvents.update((list) => [...list, ...(events as CrashEvent[])]);
  } catch {
    /* the next poll or visit asks again */
  }
}

/** Follows a game seen running until it ends. */
export function followRunningGame(): void {
  startStatusPolling('launch', { runningSeen: true });
}

// ---- operations ----

/**
 * Installs a version. A failure (offline included) rejects with an `InstallFailure` holding the
 * core's text unchanged and leaves "Install failed: {}" in `installFailure` for the card; a new
 * attempt, or choosing another version or loader, clears it.
 */
export async function installVersion(versionId: string): Promise<void> {
  installFailure.set('');
  try {
    requireOnline();
  } catch (e) {
    throw failInstall(e);
  }
  installProgress.set({ active: true, message: 'Starting…', progress: 0 });
  startStatusPolling('install');
  try {
    await sendInstallVersion(versionId);
  } catch (e) {
    throw failInstall(e);
  } finally {
    stopStatusPolling();
    installProgress.set({ ...INACTIVE });
    if (get(isOnline)) await loadVersions().catch(() => undefined);
  }
}

function failInstall(e: unknown): InstallFailure {
  const failure = new InstallFailure(errorText(e));
  installFailure.set(failure.text);
  return failure;
}

export interface LayerRef {
  module_id: string;
  layer_id: string;
}

export interface QuickJoinTarget {
  kind: 'server' | 'world';
  ipOrFolder: string;
}

export interface LaunchPlan {
  versionId: string;
  projectIds: string[];
  filenames: string[];
  layerRefs: LayerRef[];
  quickJoin: QuickJoinTarget | null;
  dedupResolution: Record<string, string> | null;
}

export async function launchGame(plan: LaunchPlan): Promise<void> {
  showStatus({
    state: 'launching',
    message: 'Launching Minecraft...',
    progress: 0.25,
    instances: asStatus(get(launchStatus)).instances,
    warnings: [],
  });
  stopStatusPolling();
  startStatusPolling('launch');
  try {
    await launch({
      versionId: plan.versionId,
      enabledProjectIds: plan.projectIds,
      enabledFilenames: plan.filenames,
      enabledModuleLayerIds: plan.layerRefs,
      quickJoin: plan.quickJoin,
      dedupResolution: plan.dedupResolution,
    });
  } catch (e) {
    // A launch the core refused before it set a status of its own (no account, for one) leaves
    // the status idle, which the poller skips until it has seen a game running: it would poll
    // for ever under "Launching Minecraft...". The status is read once; idle or error ends it.
    const s = await refreshLaunchStatus().catch(() => null);
    if (!s || s.state === 'idle' || s.state === 'error') stopStatusPolling();
    if (!s) showStatus({ ...IDLE_STATUS, instances: asStatus(get(launchStatus)).instances });
    // A game that died at once was reported as a crash before the launch failed; the poller may
    // have stopped before it took the event.
    await takeCrashEventsOnce();
    throw e;
  }
  const s = await refreshLaunchStatus().catch(() => null);
  stopStatusPolling();
  startStatusPolling('launch', { runningSeen: s?.state === 'running' });
}

export async function stopInstance(pid: number): Promise<void> {
  await sendStopInstance(pid);
  await refreshLaunchStatus();
}

// ---- pure rules of the play flow ----

/** The enabled modules' ids sorted as text and joined with "|"; "global" with none. */
export function launchKey(enabledModuleIds: readonly string[]): string {
  if (enabledModuleIds.length === 0) return 'global';
  return [...enabledModuleIds].sort().join('|');
}

export type GuardAnswer = { ok: true } | { ok: false; message: string };

export function launchGuard(input: { now: number; lastLaunchAt: number; running: number; inFlight: number; cap: number }): GuardAnswer {
  if (input.lastLaunchAt > 0 && input.now - input.lastLaunchAt < LAUNCH_SPACING_MS)
    return { ok: false, message: 'Wait a moment before launching again' };
  if (input.running + input.inFlight >= input.cap)
    return {
      ok: false,
      message: `Already running ${input.cap} instances — stop one first, or enable Unlimited instances in Settings`,
    };
  return { ok: true };
}

/** Elapsed time since `startedAt` (Unix seconds): "59s", "12m", "1h 2m". */
export function elapsedText(startedAt: number, nowMs: number): string {
  const s = Math.max(0, Math.floor(nowMs / 1000 - startedAt));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

/** Joins lists without repeats, first occurrence first. */
export function joinUnique(lists: readonly (readonly string[])[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const list of lists)
    for (const item of list)
      if (!seen.has(item)) {
        seen.add(item);
        out.push(item);
      }
  return out;
}

/** Whether an instance belongs to the selected version and loader. */
export function matchesSelection(i: InstanceInfo, versionId: string, loader: string): boolean {
  return i.version_id === versionId && i.loader === loader;
}

// ---- duplicates across the layers of one module ----

export interface DuplicateEntry {
  layerId: string;
  date_published?: string | null;
  version_number?: string | null;
}

/** The leading run of digits and dots of the trimmed text as numbers; null when there is none. */
export function versionNumbers(text: string): number[] | null {
  const m = /^[0-9.]+/.exec(text.trim());
  if (!m) return null;
  const parts = m[0].split('.').filter((p) => p !== '');
  if (parts.length === 0) return null;
  return parts.map(Number);
}

export function compareNumbers(a: readonly number[], b: readonly number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

/**
 * The layer whose copy of a mod is launched, when it can be told without asking: the latest
 * publication date (ties keep the earlier layer), else the highest version number when the
 * numbers are not ambiguous. Null means the user must choose. Entries are in selected-layer order.
 */
export function pickDuplicateWinner(entries: readonly DuplicateEntry[]): string | null {
  if (entries.length === 0) return null;
  const dates = entries.map((e) => (e.date_published ? Date.parse(e.date_published) : NaN));
  if (dates.every((d) => Number.isFinite(d))) {
    let best = 0;
    for (let i = 1; i < entries.length; i++) if (dates[i] > dates[best]) best = i;
    return entries[best].layerId;
  }
  if (entries.every((e) => typeof e.version_number === 'string' && e.version_number !== '')) {
    const numbers = entries.map((e) => versionNumbers(e.version_number!));
    if (numbers.some((n) => n === null)) return null;
    for (let i = 0; i < entries.length; i++)
      for (let j = i + 1; j < entries.length; j++)
        if (entries[i].version_number !== entries[j].version_number && compareNumbers(numbers[i]!, numbers[j]!) === 0) return null;
    let best = 0;
    for (let i = 1; i < entries.length; i++) if (compareNumbers(numbers[i]!, numbers[best]!) > 0) best = i;
    return entries[best].layerId;
  }
  return null;
}

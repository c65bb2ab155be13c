import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installStorage } from './memory-storage';
import { setTransport } from '../../src/lib/bridge';
import * as P from '../../src/lib/play';
import { gbText, ramSliderMaxMb } from '../../src/lib/memory';
import { launchStatus } from '../../src/lib/stores';
import { loadSettings, setCompanionModEnabled, setRamMaxMb } from '../../src/lib/settings';
import { readSettingsTab, resetConfirmed } from '../../src/lib/settings-page';

const online = vi.hoisted(() => ({ value: true }));
vi.mock('../../src/lib/connectivity', async () => {
  const { readable } = await import('svelte/store');
  return { isOnline: readable(true, (set) => set(online.value)) };
});

describe('the status poller, one tick at a time', () => {
  it.each([
    { mode: 'launch', seen: false, state: 'idle', apply: false, seenAfter: false, stop: false },
    { mode: 'launch', seen: false, state: 'launching', apply: true, seenAfter: false, stop: false },
    { mode: 'launch', seen: false, state: 'running', apply: true, seenAfter: true, stop: false },
    { mode: 'launch', seen: true, state: 'running', apply: true, seenAfter: true, stop: false },
    { mode: 'launch', seen: true, state: 'idle', apply: true, seenAfter: true, stop: true },
    { mode: 'launch', seen: false, state: 'error', apply: true, seenAfter: false, stop: true },
    { mode: 'install', seen: false, state: 'downloading', apply: true, seenAfter: false, stop: false },
    { mode: 'install', seen: false, state: 'idle', apply: true, seenAfter: false, stop: true },
    { mode: 'install', seen: false, state: 'error', apply: true, seenAfter: false, stop: true },
    { mode: 'install', seen: false, state: 'running', apply: true, seenAfter: true, stop: true },
  ] as const)('$mode, seen $seen, $state', ({ mode, seen, state, apply, seenAfter, stop }) => {
    expect(P.pollTick(mode, seen, state)).toEqual({ apply, runningSeen: seenAfter, stop });
  });
});

describe('launch guard', () => {
  it.each([
    { what: 'first launch', now: 10_000, last: 0, running: 0, inFlight: 0, cap: 5, want: null },
    { what: 'second press within 3 s', now: 12_999, last: 10_000, running: 0, inFlight: 0, cap: 5, want: 'Wait a moment before launching again' },
    { what: 'exactly 3 s later', now: 13_000, last: 10_000, running: 0, inFlight: 0, cap: 5, want: null },
    {
      what: '4 running + 1 in flight at cap 5',
      now: 20_000,
      last: 10_000,
      running: 4,
      inFlight: 1,
      cap: 5,
      want: 'Already running 5 instances — stop one first, or enable Unlimited instances in Settings',
    },
    { what: 'the same with unlimited instances', now: 20_000, last: 10_000, running: 4, inFlight: 1, cap: Infinity, want: null },
  ])('$what', ({ now, last, running, inFlight, cap, want }) => {
    const answer = P.launchGuard({ now, lastLaunchAt: last, running, inFlight, cap });
    expect(answer.ok ? null : answer.message).toBe(want);
  });
});

describe('small rules', () => {
  it.each([
    { ids: [], key: 'global' },
    { ids: ['b', 'a', 'c'], key: 'a|b|c' },
  ])('launch key of $ids', ({ ids, key }) => expect(P.launchKey(ids)).toBe(key));

  it.each([
    { secs: 59, text: '59s' },
    { secs: 60, text: '1m' },
    { secs: 3599, text: '59m' },
    { secs: 3725, text: '1h 2m' },
    { secs: -5, text: '0s' },
  ])('elapsed $secs s → $text', ({ secs, text }) => expect(P.elapsedText(1000, (1000 + secs) * 1000)).toBe(text));

  it('joins project ids without repeats, first occurrence first', () => {
    expect(P.joinUnique([['a', 'b'], ['b', 'c', 'a'], []])).toEqual(['a', 'b', 'c']);
  });

  it.each([
    { n: 16_300, max: 16_384 },
    { n: 16_000, max: 16_128 },
    { n: 16_128 - 128, max: 16_128 }, // halfway goes up
    { n: 1000, max: 2048 },
    { n: null, max: 16_384 },
    { n: 0, max: 16_384 },
    { n: 10_000_000, max: 524_288 },
  ])('RAM slider bound for $n MB → $max', ({ n, max }) => expect(ramSliderMaxMb(n)).toBe(max));

  it.each([
    { mb: 2048, text: '2 GB' },
    { mb: 3328, text: '3.3 GB' },
    { mb: 512, text: '0.5 GB' },
    { mb: 16_128, text: '15.8 GB' },
  ])('$mb MB reads $text', ({ mb, text }) => expect(gbText(mb)).toBe(text));

  it.each([
    { typed: 'RESET', ok: true },
    { typed: 'reset', ok: false },
    { typed: 'RESET ', ok: false },
    { typed: ' RESET', ok: false },
  ])('reset confirmation "$typed" → $ok', ({ typed, ok }) => expect(resetConfirmed(typed)).toBe(ok));

  it.each([
    { text: 'ads', tab: 'ads' },
    { text: 'support', tab: 'support' },
    { text: 'Game', tab: 'account' },
    { text: null, tab: 'account' },
  ])('stored settings tab $text → $tab', ({ text, tab }) => expect(readSettingsTab(text)).toBe(tab));

  // The core's launch warnings are shown while their launch is under way or its game runs; an
  // answer from a core without them, or with odd entries, shows none of those.
  it.each([
    { state: 'running', warnings: ['32-bit Java'], shown: ['32-bit Java'] },
    { state: 'launching', warnings: ['a', 7, '', null, 'b'], shown: ['a', 'b'] },
    { state: 'error', warnings: ['a'], shown: ['a'] },
    { state: 'idle', warnings: ['from the game that ended'], shown: [] },
    { state: 'running', warnings: undefined, shown: [] },
    { state: 'running', warnings: 'not a list', shown: [] },
  ])('launch warnings in $state: $warnings', ({ state, warnings, shown }) => {
    const status = P.asStatus({ state, message: '', progress: 1, instances: [], warnings });
    expect(P.shownWarnings(status)).toEqual(shown);
  });
});

describe('HTTP failures in one wording', () => {
  it.each([
    {
      text: 'HTTP status client error (404 Not Found) for url (http://127.0.0.1:9/v2/versions/loader)',
      want: 'HTTP 404 Not Found for http://127.0.0.1:9/v2/versions/loader',
    },
    { text: 'Fabric: HTTP status server error (503 Service Unavailable) for url (http://x/y)', want: 'Fabric: HTTP 503 Service Unavailable for http://x/y' },
    { text: 'HTTP 404 Not Found for http://x/client.jar', want: 'HTTP 404 Not Found for http://x/client.jar' },
    { text: 'Not logged in', want: 'Not logged in' },
  ])('$text', ({ text, want }) => expect(P.httpWording(text)).toBe(want));
});

describe('duplicate mods across layers', () => {
  it.each([
    {
      what: 'the newer publication date wins',
      entries: [
        { layerId: 'L0', date_published: '2024-03-01T10:00:00Z', version_number: '2.0' },
        { layerId: 'L2', date_published: '2024-05-01T10:00:00Z', version_number: '1.0' },
      ],
      want: 'L2',
    },
    {
      what: 'equal dates keep the earlier layer',
      entries: [
        { layerId: 'L0', date_published: '2024-03-01T10:00:00Z' },
        { layerId: 'L2', date_published: '2024-03-01T10:00:00Z' },
      ],
      want: 'L0',
    },
    { what: 'without dates 1.10 beats 1.2', entries: [{ layerId: 'L0', version_number: '1.2' }, { layerId: 'L2', version_number: '1.10' }], want: 'L2' },
    { what: '1.2.3 against 1.2.3-beta asks', entries: [{ layerId: 'L0', version_number: '1.2.3' }, { layerId: 'L2', version_number: '1.2.3-beta' }], want: null },
    { what: 'a version without a leading number asks', entries: [{ layerId: 'L0', version_number: 'v1.2' }, { layerId: 'L2', version_number: '1.3' }], want: null },
    { what: 'one date missing falls back to versions', entries: [{ layerId: 'L0', date_published: '2024-01-01T00:00:00Z', version_number: '3' }, { layerId: 'L2', version_number: '2.9' }], want: 'L0' },
    { what: 'nothing to compare asks', entries: [{ layerId: 'L0' }, { layerId: 'L2', version_number: '2' }], want: null },
    { what: '1.2 and 1.2.0 are different texts comparing equal', entries: [{ layerId: 'L0', version_number: '1.2' }, { layerId: 'L2', version_number: '1.2.0' }], want: null },
  ])('$what', ({ entries, want }) => expect(P.pickDuplicateWinner(entries)).toBe(want));
});

describe('install, launch and polling against a fake core', () => {
  let calls: { name: string; args: Record<string, unknown> }[];
  let statuses: unknown[];
  let crashes: unknown[][];

  beforeEach(() => {
    vi.useFakeTimers();
    installStorage();
    loadSettings();
    online.value = true;
    calls = [];
    statuses = [];
    crashes = [];
    P.stopStatusPolling();
    P.crashEvents.set([]);
    launchStatus.set(null);
    setTransport({
      invoke: async (name, args) => {
        calls.push({ name, args });
        if (name === 'cmd_get_launch_status') return statuses.length > 1 ? statuses.shift() : statuses[0];
        if (name === 'cmd_take_crash_events') return crashes.shift() ?? [];
        if (name === 'cmd_get_versions' || name === 'cmd_get_installed_versions') return [];
        if (name === 'cmd_launch') throw 'Command cmd_launch not found';
        return null;
      },
    });
  });
  afterEach(() => {
    P.stopStatusPolling();
    setTransport(null);
    vi.useRealTimers();
  });

  const status = (state: string, extra: object = {}) => ({ state, message: state, progress: 0.5, instances: [], ...extra });

  it('launch mode keeps "launching" over an early idle, follows the game and stops after it ends; crash events pile up', async () => {
    launchStatus.set(status('launching'));
    statuses = [status('idle'), status('running'), status('running'), status('idle')];
    crashes = [[], [{ excerpt: 'first' }], [{ excerpt: 'second' }]];
    P.startStatusPolling('launch');
    P.startStatusPolling('launch'); // a second poller is ignored
    await vi.advanceTimersByTimeAsync(400);
    expect(P.asStatus(get(launchStatus)).state).toBe('launching');
    await vi.advanceTimersByTimeAsync(400);
    expect(P.asStatus(get(launchStatus)).state).toBe('running');
    await vi.advanceTimersByTimeAsync(800);
    expect(P.asStatus(get(launchStatus)).state).toBe('idle');
    expect(P.isPolling()).toBe(false);
    expect(get(P.crashEvents).map((e) => e.excerpt)).toEqual(['first', 'second']);
    expect(calls.filter((c) => c.name === 'cmd_get_launch_status')).toHaveLength(4);
  });

  it('a failed launch goes to the caller as the core wrote it; the status is read once and an error ends the poller', async () => {
    setRamMaxMb(4096);
    setCompanionModEnabled(false);
    statuses = [status('error')];
    const plan = { versionId: '1.21.1', projectIds: [], filenames: [], layerRefs: [], quickJoin: null, dedupResolution: {} };
    const failure = await P.launchGame(plan).catch((e: unknown) => e);
    expect(failure).toBe('Command cmd_launch not found');
    expect(P.playFailureText(failure)).toBe('Launch failed: Command cmd_launch not found');
    expect(calls.find((c) => c.name === 'cmd_launch')!.args).toEqual({
      versionId: '1.21.1',
      enabledProjectIds: [],
      enabledFilenames: [],
      enabledModuleLayerIds: [],
      quickJoin: null,
      dedupResolution: {},
      maxMemoryMb: 4096,
      minMemoryMb: 512,
      companionModEnabled: false,
    });
    expect(P.asStatus(get(launchStatus)).state).toBe('error');
    expect(P.isPolling()).toBe(false);
  });

  it.each([
    // Refused before the core set a status (no account): idle stays idle, and the card must not
    // keep "Launching Minecraft..." while the page polls for ever.
    { what: 'refused while idle', core: 'idle', polling: false, shown: 'idle' },
    { what: 'failed with an error', core: 'error', polling: false, shown: 'error' },
    // Another launch still under way keeps its poller.
    { what: 'another launch running', core: 'launching', polling: true, shown: 'launching' },
  ])('after a failed launch ($what) the poller runs: $polling', async ({ core, polling, shown }) => {
    statuses = [status(core)];
    const plan = { versionId: '1.21.1', projectIds: [], filenames: [], layerRefs: [], quickJoin: null, dedupResolution: {} };
    await expect(P.launchGame(plan)).rejects.toBe('Command cmd_launch not found');
    expect(P.isPolling()).toBe(polling);
    expect(P.asStatus(get(launchStatus)).state).toBe(shown);
    await vi.advanceTimersByTimeAsync(2000);
    expect(P.asStatus(get(launchStatus)).state).toBe(shown);
  });

  it('a "running" answered late, after the poller stored the end of the game, does not bring the game back', async () => {
    // The dashboard mounts while a game runs and asks for the status; the game ends, and the
    // poller's later question is answered first. The mount's answer must lose, or the page would
    // show "Stop" for a game that is gone and follow it with a poller that never ends.
    let answerLate!: (value: unknown) => void;
    const late = new Promise((ok) => (answerLate = ok));
    let first = true;
    setTransport({
      invoke: async (name) => {
        if (name === 'cmd_get_launch_status' && first) {
          first = false;
          return late;
        }
        if (name === 'cmd_get_launch_status') return status('idle');
        return [];
      },
    });
    launchStatus.set(status('running'));
    P.followRunningGame();
    const mounted = P.refreshLaunchStatus();
    await vi.advanceTimersByTimeAsync(400);
    expect(P.asStatus(get(launchStatus)).state).toBe('idle');
    expect(P.isPolling()).toBe(false);
    answerLate(status('running'));
    expect((await mounted).state).toBe('idle');
    expect(P.asStatus(get(launchStatus)).state).toBe('idle');
  });

  it('following a game seen running stops at its first idle', async () => {
    launchStatus.set(status('running'));
    statuses = [status('idle')];
    P.followRunningGame();
    await vi.advanceTimersByTimeAsync(400);
    expect(P.asStatus(get(launchStatus)).state).toBe('idle');
    expect(P.isPolling()).toBe(false);
  });

  it('a crash event that arrives just after the idle tick is taken once more', async () => {
    launchStatus.set(status('launching'));
    statuses = [status('running'), status('idle')];
    // The idle tick's own question came back empty; the event is there a moment later.
    crashes = [[], [], [{ excerpt: 'late' }]];
    P.startStatusPolling('launch');
    await vi.advanceTimersByTimeAsync(800);
    expect(P.isPolling()).toBe(false);
    expect(get(P.crashEvents).map((e) => e.excerpt)).toEqual(['late']);
  });

  it('an install shows progress while polling, then ends inactive and refreshes the versions', async () => {
    let finish!: () => void;
    setTransport({
      invoke: async (name, args) => {
        calls.push({ name, args });
        if (name === 'cmd_install_version') return new Promise((ok) => (finish = () => ok(null)));
        if (name === 'cmd_get_launch_status') return status('downloading', { message: 'Downloading libraries', progress: 0.4 });
        return [];
      },
    });
    const done = P.installVersion('1.20.1');
    expect(get(P.installProgress)).toEqual({ active: true, message: 'Starting…', progress: 0 });
    await vi.advanceTimersByTimeAsync(400);
    expect(get(P.installProgress)).toEqual({ active: true, message: 'Downloading libraries', progress: 0.4 });
    finish();
    await done;
    expect(get(P.installProgress).active).toBe(false);
    expect(P.isPolling()).toBe(false);
    expect(calls.map((c) => c.name)).toContain('cmd_get_versions');
  });

  it('offline, an install fails at once without calling the core', async () => {
    online.value = false;
    await expect(P.installVersion('1.20.1')).rejects.toEqual(new P.InstallFailure('Error: No internet connection'));
    expect(calls).toEqual([]);
    expect(get(P.installProgress).active).toBe(false);
    expect(get(P.installFailure)).toBe('Install failed: Error: No internet connection');
  });

  it("a failed install goes to the caller with the core's text and stays on the card behind \"Install failed: \" until the next attempt", async () => {
    let outcome: 'fail' | 'hang' = 'fail';
    setTransport({
      invoke: async (name, args) => {
        calls.push({ name, args });
        if (name === 'cmd_install_version') {
          if (outcome === 'fail') throw 'HTTP 404 Not Found for http://127.0.0.1:9/client.jar';
          return new Promise(() => undefined);
        }
        return [];
      },
    });
    const failure = await P.installVersion('1.20.1').catch((e: unknown) => e);
    expect(failure).toEqual(new P.InstallFailure('HTTP 404 Not Found for http://127.0.0.1:9/client.jar'));
    // The toast of the Play it failed says what the card says.
    expect(P.playFailureText(failure)).toBe('Install failed: HTTP 404 Not Found for http://127.0.0.1:9/client.jar');
    expect(get(P.installFailure)).toBe('Install failed: HTTP 404 Not Found for http://127.0.0.1:9/client.jar');
    expect(get(P.installProgress).active).toBe(false);
    outcome = 'hang';
    void P.installVersion('1.20.1');
    expect(get(P.installFailure)).toBe('');
  });
});

describe('the launch strip across an install and a launch', () => {
  const step = (over: Partial<P.StripInput>): P.StripInput => ({
    shown: true,
    installActive: false,
    installProgress: 0,
    installingBeforeLaunch: false,
    state: 'idle',
    progress: 0,
    ...over,
  });

  it('a Play that installs first fills the bar once: the install, the gap and the launch steps never move it back', () => {
    const meter = new P.StripMeter();
    const fills = [
      step({ installActive: true, installProgress: 0.5, installingBeforeLaunch: true }),
      step({ installActive: true, installProgress: 0.97, installingBeforeLaunch: true }),
      // The install has ended; its last status (idle, 100 %) still shows until the launch begins.
      step({ installingBeforeLaunch: true, state: 'idle', progress: 1 }),
      step({ installingBeforeLaunch: true, state: 'launching', progress: 0.25 }),
      // The core starts its own count: "Building launch command" at 0, Java at 3 %.
      step({ state: 'launching', progress: 0 }),
      step({ state: 'launching', progress: 0.03 }),
      step({ state: 'launching', progress: 0.5 }),
    ].map((s) => meter.read(s));
    expect(fills.map((f) => Math.round(f * 1000) / 1000)).toEqual([0.3, 0.582, 0.6, 0.7, 0.7, 0.7, 0.8]);
  });

  it('a plain launch or install shows its own progress, and a strip that went away starts from nothing', () => {
    const meter = new P.StripMeter();
    expect(meter.read(step({ state: 'launching', progress: 0.25 }))).toBe(0.25);
    expect(meter.read(step({ state: 'launching', progress: 0.5 }))).toBe(0.5);
    expect(meter.read(step({ shown: false }))).toBe(0);
    expect(meter.read(step({ installActive: true, installProgress: 0.4 }))).toBe(0.4);
    expect(meter.read(step({ installActive: true, installProgress: Number.NaN }))).toBe(0.4);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { setTransport } from '../../src/lib/bridge';
import {
  checkForUpdate,
  countDownload,
  downloadAndInstallUpdate,
  resetUpdateHandle,
  statusLine,
  statusNote,
  type DownloadCount,
  type DownloadEvent,
} from '../../src/lib/update';
import { updateError, updateInfo, updateProgress, updateStatus } from '../../src/lib/stores';

afterEach(() => {
  setTransport(null);
  resetUpdateHandle();
  updateStatus.set('idle');
  updateInfo.set(null);
  updateError.set('');
  updateProgress.set(-1);
});

describe('download progress', () => {
  const run = (events: DownloadEvent[]) => {
    let c: DownloadCount = { total: 0, received: 0, progress: -1 };
    const seen: number[] = [];
    for (const e of events) {
      c = countDownload(c, e);
      seen.push(c.progress);
    }
    return seen;
  };
  it.each([
    {
      name: 'a known size counts up but stays below 100 until Finished',
      events: [{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Progress', data: { chunkLength: 150 } }, { event: 'Finished' }],
      want: [0, 25, 99, 100],
    },
    {
      name: 'without a size the progress is -1',
      events: [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Finished' }],
      want: [-1, -1, 100],
    },
    { name: 'rounds to an integer', events: [{ event: 'Started', data: { contentLength: 3 } }, { event: 'Progress', data: { chunkLength: 1 } }], want: [0, 33] },
  ])('$name', ({ events, want }) => expect(run(events as DownloadEvent[])).toEqual(want));
});

describe('texts', () => {
  const info = { version: '0.0.38', notes: 'Faster starts' };
  it.each([
    ['idle', -1, 'Alpha builds ship often — check in any time.'],
    ['checking', -1, 'Checking for updates…'],
    ['up-to-date', -1, "You're on the latest version."],
    ['available', -1, 'Update available — v0.0.38'],
    ['downloading', -1, 'Downloading update… '],
    ['downloading', 42, 'Downloading update… 42%'],
    ['ready', 100, 'Update downloaded — restart to apply v0.0.38'],
    ['error', -1, "Couldn't check for updates"],
  ] as const)('%s %d', (status, progress, want) => expect(statusLine(status, info, progress)).toBe(want));

  it('shows the failure, else the notes of an available update', () => {
    expect(statusNote('error', 'The signature verification failed', info)).toBe('The signature verification failed');
    expect(statusNote('available', '', info)).toBe('Faster starts');
    expect(statusNote('available', '', { version: '1.0.0', notes: '' })).toBe('');
    expect(statusNote('ready', '', info)).toBe('');
  });
});

describe('the state machine', () => {
  const answering = (answers: Record<string, () => unknown>) =>
    setTransport({
      invoke: async (name) => {
        const a = answers[name];
        if (!a) throw `Command ${name} not found`;
        return a();
      },
    });

  it('check: available, up to date, error keeps the earlier info', async () => {
    answering({ 'plugin:updater|check': () => ({ rid: 1, version: '0.0.38', currentVersion: '0.0.37-preview', date: null, body: null }) });
    expect(await checkForUpdate()).toBe(true);
    expect(get(updateStatus)).toBe('available');
    expect(get(updateInfo)).toEqual({ version: '0.0.38', notes: '' });

    answering({
      'plugin:updater|check': () => {
        throw 'Could not fetch a valid release JSON from the remote';
      },
    });
    expect(await checkForUpdate()).toBe(false);
    expect(get(updateStatus)).toBe('error');
    expect(get(updateError)).toBe('Could not fetch a valid release JSON from the remote');
    expect(get(updateInfo)).toEqual({ version: '0.0.38', notes: '' });

    answering({ 'plugin:updater|check': () => null });
    expect(await checkForUpdate()).toBe(false);
    expect(get(updateStatus)).toBe('up-to-date');
    expect(get(updateInfo)).toBeNull();
    expect(get(updateError)).toBe('');
  });

  it('download without a handle changes nothing', async () => {
    expect(await downloadAndInstallUpdate()).toBe(false);
    expect(get(updateStatus)).toBe('idle');
  });
});

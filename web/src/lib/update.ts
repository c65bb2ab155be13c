// Self-update: the check, the download and install with its progress, the restart, and the texts
// the banner and the settings section show. The state lives in the four update stores; the handle
// of the update found stays here, in memory, until the next check.
import { get } from 'svelte/store';
import { errorText, listen, type HostEvent } from './bridge';
import { processRestart, updaterCheck, updaterDownloadAndInstall, type UpdateMetadata } from './commands';
import { updateError, updateInfo, updateProgress, updateStatus, type UpdateInfo, type UpdateStatus } from './stores';

let handle: UpdateMetadata | null = null;
let channelCount = 0;

/** Checks for an update; true when one is available. */
export async function checkForUpdate(): Promise<boolean> {
  updateStatus.set('checking');
  updateError.set('');
  try {
    const found = await updaterCheck();
    if (found) {
      handle = found;
      updateInfo.set({ version: found.version, notes: found.body ?? '' });
      updateStatus.set('available');
      return true;
    }
    handle = null;
    updateInfo.set(null);
    updateStatus.set('up-to-date');
    return false;
  } catch (e) {
    updateError.set(errorText(e));
    updateStatus.set('error');
    return false;
  }
}

/** One progress event of the download: "Started", "Progress" or "Finished". */
export interface DownloadEvent {
  event: 'Started' | 'Progress' | 'Finished' | string;
  data?: { contentLength?: number | null; chunkLength?: number };
}

export interface DownloadCount {
  total: number; // 0 while the size is not known
  received: number;
  progress: number; // percent, or -1 while the size is not known
}

/** The count after one event; the progress stays below 100 until "Finished". */
export function countDownload(count: DownloadCount, e: DownloadEvent): DownloadCount {
  if (e.event === 'Started') {
    const total = e.data?.contentLength ?? 0;
    return { total, received: count.received, progress: total > 0 ? 0 : -1 };
  }
  if (e.event === 'Progress') {
    const received = count.received + (e.data?.chunkLength ?? 0);
    const progress = count.total > 0 ? Math.min(99, Math.round((received / count.total) * 100)) : -1;
    return { total: count.total, received, progress };
  }
  if (e.event === 'Finished') return { ...count, progress: 100 };
  return count;
}

/** Downloads and installs the update found; true when it was installed. */
export async function downloadAndInstallUpdate(): Promise<boolean> {
  if (!handle) return false;
  updateStatus.set('downloading');
  updateProgress.set(-1);
  let count: DownloadCount = { total: 0, received: 0, progress: -1 };
  const channel = `updater-download-${++channelCount}-${Date.now()}`;
  let stop: (() => Promise<void>) | null = null;
  try {
    stop = await listen<DownloadEvent>(channel, (e: HostEvent<DownloadEvent>) => {
      count = countDownload(count, e.payload);
      updateProgress.set(count.progress);
    });
    await updaterDownloadAndInstall(handle.rid, channel);
    updateStatus.set('ready');
    return true;
  } catch (e) {
    updateError.set(errorText(e));
    updateStatus.set('error');
    return false;
  } finally {
    if (stop) void stop().catch(() => undefined);
  }
}

/** Restarts the application (into the installed update). */
export async function restartToUpdate(): Promise<void> {
  await processRestart();
}

/** The action of the banner's and the settings' button for the current state. */
export function runUpdateAction(): void {
  const status = get(updateStatus);
  if (status === 'available') void downloadAndInstallUpdate();
  else if (status === 'ready') void restartToUpdate().catch(() => undefined);
}

/** The banner is shown in these states (until dismissed). */
export function bannerShown(status: UpdateStatus): boolean {
  return status === 'available' || status === 'downloading' || status === 'ready';
}

/** The settings section's status line. */
export function statusLine(status: UpdateStatus, info: UpdateInfo | null, progress: number): string {
  switch (status) {
    case 'checking':
      return 'Checking for updates…';
    case 'up-to-date':
      return "You're on the latest version.";
    case 'available':
      return `Update available — v${info?.version ?? ''}`;
    case 'downloading':
      return `Downloading update… ${progress >= 0 ? `${progress}%` : ''}`;
    case 'ready':
      return `Update downloaded — restart to apply v${info?.version ?? ''}`;
    case 'error':
      return "Couldn't check for updates";
    default:
      return 'Alpha builds ship often — check in any time.';
  }
}

/** The note under the status line: the failure, else the release notes of an available update. */
export function statusNote(status: UpdateStatus, error: string, info: UpdateInfo | null): string {
  if (status === 'error' && error) return error;
  if (status === 'available' && info?.notes) return info.notes;
  return '';
}

/** Tests only: forgets the handle. */
export function resetUpdateHandle(): void {
  handle = null;
}

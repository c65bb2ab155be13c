// Shared state of the interface. svelte/store carries the contract the screens rely on: a change
// notifies subscribers synchronously, objects and arrays always count as changed, `get` subscribes
// and unsubscribes at once.
import { writable, type Writable } from 'svelte/store';

export interface Account {
  uuid: string;
  username: string;
  account_type: 'offline' | 'microsoft' | string;
  [key: string]: unknown;
}

export const account: Writable<Account | null> = writable(null);
export const accounts: Writable<Account[]> = writable([]);

export interface InstalledMod {
  filename: string;
  enabled: boolean;
  [key: string]: unknown;
}

// The installed-mods listing shown in the module editor.
export const mods: Writable<InstalledMod[]> = writable([]);
export const modsLoading: Writable<boolean> = writable(false);
export const modsModuleId: Writable<string | null> = writable(null);
export const modsLayerId: Writable<string | null> = writable(null);

export const launchStatus: Writable<unknown> = writable(null);

/** Bumped by Settings and the import wizard to make the quick-join panel reload. */
export const quickJoinRefreshRequested: Writable<number> = writable(0);

// Self-update state, written by the update flow (update.ts).
export type UpdateStatus = 'idle' | 'checking' | 'up-to-date' | 'available' | 'downloading' | 'ready' | 'error';
export interface UpdateInfo {
  version: string;
  notes: string;
}
export const updateStatus: Writable<UpdateStatus> = writable('idle');
export const updateInfo: Writable<UpdateInfo | null> = writable(null);
export const updateProgress: Writable<number> = writable(-1);
export const updateError: Writable<string> = writable('');

// The version choices; read from their keys at script load and written back (versions.ts).
export const selectedVersion: Writable<string> = writable('');
export const activeLoader: Writable<string> = writable('fabric');

// Set by the settings page's "Import from launcher"; the import wizard shows while it holds.
export const importWizardOpen: Writable<boolean> = writable(false);

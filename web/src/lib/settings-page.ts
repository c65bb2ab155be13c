// What the settings page decides, kept apart from its markup so it can be tested.

export const SETTINGS_TABS = [
  { id: 'account', label: 'Account' },
  { id: 'game', label: 'Game' },
  { id: 'interface', label: 'Interface' },
  { id: 'launcher', label: 'Launcher' },
  { id: 'ads', label: 'Advertisements' },
  { id: 'backup', label: 'Backup' },
  { id: 'danger', label: 'Danger Zone' },
  { id: 'support', label: 'Bug Report' },
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number]['id'];

/** The stored tab when it is one of the page's tabs, else the account tab. */
export function readSettingsTab(text: string | null): SettingsTab {
  return SETTINGS_TABS.some((t) => t.id === text) ? (text as SettingsTab) : 'account';
}

/** The reset goes ahead only for exactly "RESET": same letter case, no blanks. */
export function resetConfirmed(typed: string): boolean {
  return typed === 'RESET';
}

/** "offline" → "Offline". */
export function capitalise(text: string): string {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

export const ADS_COUNTDOWN_S = 5;

// Pages of the product opened in the system browser.
export const LINKS = {
  privacy: 'https://tolvex.app/privacy',
  terms: 'https://tolvex.app/terms',
  community: 'https://tolvex.app/discord',
} as const;

/** The application version, from config/app.json at build time (see vite.config.ts). */
export const APP_VERSION: string = __APP_VERSION__;

/**
 * A path cut after each folder separator (a slash or a backslash), so that a long path is shown broken
 * between folder names, never inside one: "/a/b.log" → ["/", "a/", "b.log"].
 */
export function pathPieces(path: string): string[] {
  return path.match(/[^/\\]*[/\\]|[^/\\]+$/g) ?? [];
}

// The pure logic of the modules page: module icons and their labels, the icon filter and the recent
// icons, the board's drop slot, the running lock and the tab a module opens on.
import ITEM_NAMES_JSON from './item-names.json';
import type { IconName } from './icon-names';
import { KEYS, readJson, tryWriteKey } from './storage';
import type { ModuleDef } from './modules';
import type { InstanceInfo } from './play';

/** The embedded item pictures' names, in their stored order. */
export const ITEM_NAMES: readonly string[] = ITEM_NAMES_JSON as string[];

export const RECENT_ICONS_MAX = 18;
export const DRAG_THRESHOLD_PX = 12;
export const CARD_WIDTH = 240;
export const CARD_HEIGHT = 64;
export const CARD_GAP = 16;
export const TOAST_MS = 3200;
export const RUNNING_BANNER = 'Minecraft is running with this module — mod management is locked';

const SYMBOLS: Record<string, { name: IconName; filled: boolean }> = {
  bolt: { name: 'bolt', filled: true },
  dust: { name: 'deployed_code', filled: false },
  sword: { name: 'swords', filled: false },
  timer: { name: 'timer', filled: false },
  wrench: { name: 'build', filled: false },
  spark: { name: 'auto_awesome', filled: false },
  hand: { name: 'back_hand', filled: true },
};

export type IconView = { kind: 'image'; src: string } | { kind: 'symbol'; name: IconName; filled: boolean };

/**
 * The address that shows a picked local picture: the shell's picked-image route, which answers
 * only image files chosen in the icon dialog.
 */
export function pickedImageSrc(path: string): string {
  return `/__tolvex/picked-image?path=${encodeURIComponent(path)}`;
}

/** How an icon value is drawn. */
export function iconView(value: string | null | undefined): IconView {
  const v = value || 'box';
  if (v.startsWith('mc:')) return { kind: 'image', src: `/mc-icons/${v.slice(3)}.png` };
  if (v.startsWith('url:')) return { kind: 'image', src: v.slice(4) };
  if (v.startsWith('file:')) return { kind: 'image', src: pickedImageSrc(v.slice(5)) };
  return SYMBOLS[v] ? { kind: 'symbol', ...SYMBOLS[v] } : { kind: 'symbol', name: 'check_box_outline_blank', filled: false };
}

/** The icon's label in the picker. */
export function iconLabel(value: string): string {
  if (value.startsWith('mc:')) return value.slice(3).replaceAll('_', ' ');
  if (value.startsWith('url:')) return 'custom url';
  if (value.startsWith('file:')) return 'custom file';
  return value;
}

/** The filter text as a query: trimmed, lower case, each run of blanks one "_". */
export function iconQuery(text: string): string {
  return text.trim().toLowerCase().replace(/\s+/g, '_');
}

/** The item icons whose names contain the query, as "mc:" values. */
export function filterItemIcons(text: string, names: readonly string[] = ITEM_NAMES): string[] {
  const q = iconQuery(text);
  return names.filter((n) => q === '' || n.includes(q)).map((n) => `mc:${n}`);
}

/** The stored recent icons: strings only, at most 18; anything unreadable gives none. */
export function readRecentIcons(): string[] {
  const v = readJson<unknown>(KEYS.recentModuleIcons);
  if (!Array.isArray(v)) return [];
  return v.filter((x): x is string => typeof x === 'string').slice(0, RECENT_ICONS_MAX);
}

/** The recent icons after a choice: first, without repeats, cut to 18. */
export function withRecentIcon(recent: readonly string[], icon: string): string[] {
  return [icon, ...recent.filter((x) => x !== icon)].slice(0, RECENT_ICONS_MAX);
}

export function saveRecentIcons(recent: readonly string[]): void {
  tryWriteKey(KEYS.recentModuleIcons, JSON.stringify(recent));
}

export interface GridBox {
  left: number;
  top: number;
  width: number;
}

/**
 * Columns of the board for a grid width: as many card steps (256 px at scale 1) as fit, 1 to 4.
 * The cards, their gaps and so the steps grow with the interface scale (`scale` 1.5 at 150 %), as
 * their text does.
 */
export function boardColumns(width: number, scale = 1): number {
  const step = (CARD_WIDTH + CARD_GAP) * scale;
  return Math.min(4, Math.max(1, Math.floor((width + CARD_GAP * scale) / step)));
}

/** The drop slot among the other modules for a pointer position over the grid. */
export function dropSlot(x: number, y: number, grid: GridBox, others: number, scale = 1): number {
  const [w, h, gap] = [CARD_WIDTH * scale, CARD_HEIGHT * scale, CARD_GAP * scale];
  const c = boardColumns(grid.width, scale);
  const used = c * w + (c - 1) * gap;
  const left = grid.left + Math.max(0, (grid.width - used) / 2);
  const column = Math.min(c - 1, Math.max(0, Math.floor((x - left + gap / 2) / (w + gap))));
  const row = Math.max(0, Math.floor((y - grid.top + gap / 2) / (h + gap)));
  return Math.min(others, Math.max(0, row * c + column));
}

/** Whether a press has moved far enough to be a drag (straight-line distance above 12 px). */
export function isDrag(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) > DRAG_THRESHOLD_PX;
}

/** Whether a running instance uses the module (its module_id joins ids with "|"). */
export function moduleRunning(instances: readonly Pick<InstanceInfo, 'module_id'>[], moduleId: string | null): boolean {
  if (!moduleId) return false;
  return instances.some((i) => typeof i.module_id === 'string' && i.module_id.split('|').includes(moduleId));
}

export type EditorTab = 'installed' | 'browse';

/** The tab a module opens on, from what it holds and what the install queue holds. */
export function tabByContent(
  m: Pick<ModuleDef, 'modProjectIds' | 'modFilenames'>,
  rows: readonly { filename: string; project_id?: unknown }[],
  queueBusy: boolean,
): EditorTab {
  const listed = rows.some(
    (r) => (typeof r.project_id === 'string' && m.modProjectIds.includes(r.project_id)) || m.modFilenames.includes(r.filename),
  );
  return listed || m.modProjectIds.length > 0 || m.modFilenames.length > 0 || queueBusy ? 'installed' : 'browse';
}

/** "{} module - {}": the version (or "Global") and the loader's name. */
export function moduleSubtitle(version: string, loader: string): string {
  return `${version || 'Global'} module - ${loader === 'forge' ? 'Forge' : 'Fabric'}`;
}

/** The display name of a module: trimmed, "No Title" when blank. */
export function moduleTitle(name: string): { text: string; empty: boolean } {
  const t = name.trim();
  return t ? { text: t, empty: false } : { text: 'No Title', empty: true };
}

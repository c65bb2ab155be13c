// The import wizard's rules: names, the fixed run order, first decisions, the texts built from
// counts, and the creation of the module that imported mods go into.
import { copyImportMods } from './commands';
import { blankModule, readModules, writeModules } from './modules';
import { formatSize } from './quickjoin';

export { formatSize };

export type Launcher = 'vanilla' | 'lunar' | 'dawn';
export type Category = 'worlds' | 'servers' | 'options' | 'resourcepacks' | 'shaderpacks' | 'mods';
export type Resolution = 'copy' | 'overwrite' | 'skip';

export const LAUNCHERS: Launcher[] = ['vanilla', 'lunar', 'dawn'];
export const LAUNCHER_NAMES: Record<Launcher, string> = { vanilla: 'Vanilla Launcher', lunar: 'Lunar Client', dawn: 'Dawn Client' };
export const CATEGORY_NAMES: Record<Category, string> = {
  worlds: 'Worlds',
  servers: 'Saved servers',
  options: 'Settings (options.txt)',
  resourcepacks: 'Resource packs',
  shaderpacks: 'Shader packs',
  mods: 'Mods',
};
/** The order the categories are offered in. */
export const SHOWN_ORDER: Category[] = ['worlds', 'servers', 'options', 'resourcepacks', 'shaderpacks', 'mods'];
/** The order they run in, whatever order they were ticked in: options before the mods review. */
export const RUN_ORDER: Category[] = ['worlds', 'servers', 'resourcepacks', 'shaderpacks', 'options', 'mods'];

export interface ImportSource {
  id: string;
  launcher: Launcher;
  label: string;
  root: string;
  hasOptions: boolean;
  optionsPath?: string | null;
  hasSaves: boolean;
  savesDir?: string | null;
  hasServers: boolean;
  serversPath?: string | null;
  hasResourcepacks: boolean;
  resourcepacksDir?: string | null;
  hasShaderpacks: boolean;
  shaderpacksDir?: string | null;
  hasMods: boolean;
  modsDir?: string | null;
  mcVersion?: string | null;
  modLoader?: string | null;
}

export interface ImportPlanItem {
  key: string;
  label: string;
  conflict: boolean;
  sizeBytes?: number | null;
}

export interface ModCandidate {
  filename: string;
  matched: boolean;
  projectId?: string | null;
  title?: string | null;
  /** A match's catalogue loaders; for a jar the catalogue does not know, those its descriptors name. */
  loaders?: string[];
  loaderMismatch?: boolean;
  [key: string]: unknown;
}

export interface ImportStatus {
  message: string;
  current: number;
  total: number;
}

const FLAG: Record<Category, keyof ImportSource> = {
  worlds: 'hasSaves',
  servers: 'hasServers',
  options: 'hasOptions',
  resourcepacks: 'hasResourcepacks',
  shaderpacks: 'hasShaderpacks',
  mods: 'hasMods',
};
const PATH: Record<Category, keyof ImportSource> = {
  worlds: 'savesDir',
  servers: 'serversPath',
  options: 'optionsPath',
  resourcepacks: 'resourcepacksDir',
  shaderpacks: 'shaderpacksDir',
  mods: 'modsDir',
};

export function availableCategories(s: ImportSource): Category[] {
  return SHOWN_ORDER.filter((c) => !!s[FLAG[c]]);
}

/** The folder or file a category reads from, or null when the source has none. */
export function categoryPath(s: ImportSource, c: Category): string | null {
  const p = s[PATH[c]];
  return typeof p === 'string' && p !== '' ? p : null;
}

export function runQueue(ticked: ReadonlySet<Category>): Category[] {
  return RUN_ORDER.filter((c) => ticked.has(c));
}

export function launcherNote(detecting: boolean, count: number): string {
  if (detecting) return 'Detecting…';
  if (count === 0) return 'Not found automatically';
  if (count === 1) return 'Found';
  return `${count} profiles found`;
}

/**
 * The launcher the source screen starts on: the only one detection found any source of (none when
 * it found several launchers, or none at all, since there the user's choice cannot be guessed).
 */
export function foundLauncher(sources: readonly Pick<ImportSource, 'launcher'>[]): Launcher | null {
  const found = LAUNCHERS.filter((l) => sources.some((s) => s.launcher === l));
  return found.length === 1 ? found[0] : null;
}

/** Why the source screen's Continue is disabled while no source is chosen (`count`: the launcher's sources). */
export function sourceMissingReason(detecting: boolean, launcher: Launcher | null, count: number): string {
  if (detecting) return 'Looking for other launchers…';
  if (!launcher) return 'Pick the launcher to import from to continue.';
  if (count > 1) return `Pick one of the ${count} profiles found to continue.`;
  return `${LAUNCHER_NAMES[launcher]} was not found automatically — browse to its folder to continue.`;
}

export function initialDecisions(plan: readonly ImportPlanItem[]): Record<string, Resolution> {
  return Object.fromEntries(plan.map((i) => [i.key, i.conflict ? 'skip' : 'copy']));
}

export function decisionList(plan: readonly ImportPlanItem[], decisions: Record<string, Resolution>) {
  return plan.map((i) => ({ key: i.key, resolution: decisions[i.key] ?? 'skip' }));
}

export function reviewHint(category: Category, plan: readonly ImportPlanItem[]): string {
  const total = plan.reduce((n, i) => n + (typeof i.sizeBytes === 'number' && i.sizeBytes > 0 ? i.sizeBytes : 0), 0);
  let text = `${CATEGORY_NAMES[category]} — ${plan.length} found`;
  if (total > 0) text += `, ${formatSize(total)} total`;
  text += '.';
  if (plan.some((i) => i.conflict)) text += ' Items already in Tolvex are flagged; choose what to do with each.';
  return text;
}

/** A plan row's note: the size when known and the flag of an item already there, " · " between. */
export function planRowNote(item: Pick<ImportPlanItem, 'sizeBytes' | 'conflict'>): string {
  const parts = [typeof item.sizeBytes === 'number' ? formatSize(item.sizeBytes) : '', item.conflict ? 'Already exists in Tolvex' : ''];
  return parts.filter((p) => p !== '').join(' · ');
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function loaderName(loader: string): string {
  return loader === 'forge' ? 'Forge' : 'Fabric';
}

export interface ModsTarget {
  loader: 'fabric' | 'forge';
  version: string;
  bothDetected: boolean;
  editing: boolean;
  chosen: Set<string>;
}

/** The mods review's first state, from what the identification detected. */
export function modsTarget(detectedLoader: string | null, detectedVersion: string | null, candidates: readonly ModCandidate[]): ModsTarget {
  const bothDetected = !!detectedLoader && !!detectedVersion;
  const loader = detectedLoader === 'forge' ? 'forge' : 'fabric';
  return {
    loader,
    version: detectedVersion ?? '',
    bothDetected,
    editing: !bothDetected,
    chosen: new Set(candidates.filter((c) => !wrongLoader(c, loader)).map((c) => c.filename)),
  };
}

/**
 * The loaders a jar the catalogue does not know is made for, when none of them is `loader` (the
 * launch leaves such a jar out of the game); empty otherwise, also for a jar that names none.
 */
export function foreignLoaders(c: ModCandidate, loader: string): string[] {
  if (c.matched) return [];
  const named = Array.isArray(c.loaders) ? c.loaders.filter((l) => typeof l === 'string') : [];
  return named.length > 0 && !named.includes(loader) ? named : [];
}

/** Whether the row is marked and left unticked at first: built for another loader than `loader`. */
export function wrongLoader(c: ModCandidate, loader: string): boolean {
  return c.matched ? !!c.loaderMismatch : foreignLoaders(c, loader).length > 0;
}

export function modNote(c: ModCandidate, loader: string): string | null {
  if (c.matched) return c.loaderMismatch ? `Not built for ${loaderName(loader)} — importing anyway may not work` : null;
  const foreign = foreignLoaders(c, loader);
  if (foreign.length > 0)
    return `Not found on Modrinth, and made for ${foreign.map(loaderName).join(' and ')} — it will not load with ${loaderName(loader)}`;
  return 'Not found on Modrinth — will import as a local file';
}

/**
 * Creates a disabled module with one layer for the mods, has the core copy the files into that
 * layer, and stores the module under the version and loader. Catalogue matches are tracked by
 * project, the rest by file name.
 */
export async function importModsAsModule(opts: {
  modsDir: string;
  versionId: string;
  loader: string;
  name: string;
  candidates: ModCandidate[];
  filenames: string[];
  now?: () => number;
}): Promise<{ moduleId: string; copied: number }> {
  const stamp = (opts.now ?? Date.now)();
  const module = blankModule(`imported-${stamp}`, stamp, opts.name);
  const layer = module.layers[0];
  const copied = await copyImportMods({
    sourceModsDir: opts.modsDir,
    versionId: opts.versionId,
    moduleId: module.id,
    layerId: layer.id,
    candidates: opts.candidates,
    filenames: opts.filenames,
  });
  const byName = new Map(opts.candidates.map((c) => [c.filename, c]));
  for (const f of opts.filenames) {
    const c = byName.get(f);
    if (c?.matched && c.projectId) layer.modProjectIds.push(c.projectId);
    else layer.modFilenames.push(f);
  }
  module.modProjectIds = [...layer.modProjectIds];
  module.modFilenames = [...layer.modFilenames];
  writeModules(opts.versionId, opts.loader, [...readModules(opts.versionId, opts.loader), module]);
  return { moduleId: module.id, copied: typeof copied === 'number' ? copied : 0 };
}

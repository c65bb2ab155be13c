// The file side of the layer modes. In inherit mode every layer's folder physically holds the mods
// of the layers below it, so entering the mode copies mods upward, leaving it removes the copies,
// and a reorder recalculates them. All file work of one module runs on one serial chain, so an
// inherited view sync never copies into folders a recalculation is still changing.
import type { IconName } from './icon-names';
import { COMPANION_PROJECT_ID, isCompanion, isCompanionFilename, type ListedMod, type ModuleDef } from './modules';

export type ModeName = 'single' | 'multi' | 'inherit';

export interface CopyPair {
  sourceLayerId: string;
  targetLayerId: string;
}

export interface PruneItem {
  layerId: string;
  filename: string;
}

export type ModePlan =
  | { kind: 'none'; changedCount: 0 }
  | { kind: 'copy'; changedCount: number; copyPairs: CopyPair[] }
  | { kind: 'prune'; changedCount: number; pruneItems: PruneItem[] };

/** The folder listing of one layer of the module (the core's mod listing with its index). */
export type LayerLister = (layerId: string, index: number) => Promise<ListedMod[]>;

export const MODE_LABELS: Record<ModeName, { label: string; symbol: IconName }> = {
  single: { label: 'Single', symbol: 'circle' },
  multi: { label: 'Multi', symbol: 'square' },
  inherit: { label: 'Inherit', symbol: 'change_history' },
};

export const modeName = (m: Pick<ModuleDef, 'layerMode'>): ModeName =>
  m.layerMode === 'multi' || m.layerMode === 'inherit' ? m.layerMode : 'single';

/** Every layer i ≥ 1 takes from layer i - 1, in ascending order. */
export function copyPairs(m: ModuleDef): CopyPair[] {
  return m.layers.slice(1).map((l, i) => ({ sourceLayerId: m.layers[i].id, targetLayerId: l.id }));
}

/**
 * The union of the own references of layers 0 to `top`, the companion's left out: the launcher puts
 * its companion into the first layer's listing itself, it is never copied upward, and a switch that
 * counted it would promise to copy mods into layers the user left empty.
 */
function refsUpTo(m: ModuleDef, top: number): { ids: Set<string>; files: Set<string> } {
  const ids = new Set<string>();
  const files = new Set<string>();
  for (let i = 0; i <= top && i < m.layers.length; i++) {
    m.layers[i].modProjectIds.forEach((x) => x !== COMPANION_PROJECT_ID && ids.add(x));
    m.layers[i].modFilenames.forEach((x) => !isCompanionFilename(x) && files.add(x));
  }
  return { ids, files };
}

const owns = (m: ModuleDef, index: number, row: ListedMod) =>
  (typeof row.project_id === 'string' && row.project_id !== '' && m.layers[index].modProjectIds.includes(row.project_id)) ||
  m.layers[index].modFilenames.includes(row.filename);

/**
 * Whether a listed file of layer `index` is a copy made by inheritance: another layer of the module
 * lists a file of that name and owns it. A jar the user put into a layer's folder by hand has no
 * owning twin elsewhere, so it is never taken for a copy and never deleted by the mode work.
 */
function isInheritedCopy(m: ModuleDef, index: number, row: ListedMod, listings: readonly ListedMod[][]): boolean {
  return listings.some((rows, z) => z !== index && rows.some((r) => r.filename === row.filename) && owns(m, z, row));
}

async function listAll(m: ModuleDef, list: LayerLister): Promise<ListedMod[][]> {
  const out: ListedMod[][] = [];
  for (let i = 0; i < m.layers.length; i++) out.push(await list(m.layers[i].id, i));
  return out;
}

/** What switching the module to `target` does to its folders. */
export async function planModeSwitch(m: ModuleDef, target: ModeName, list: LayerLister): Promise<ModePlan> {
  const current = modeName(m);
  if (target === 'inherit') {
    let missing = 0;
    for (let t = 1; t < m.layers.length; t++) {
      const rows = await list(m.layers[t].id, t);
      const { ids, files } = refsUpTo(m, t);
      const listedIds = new Set(rows.map((r) => r.project_id).filter((x): x is string => typeof x === 'string' && x !== ''));
      const listedFiles = new Set(rows.map((r) => r.filename));
      for (const id of ids) if (!listedIds.has(id)) missing++;
      for (const f of files) if (!listedFiles.has(f)) missing++;
    }
    return missing > 0 ? { kind: 'copy', changedCount: missing, copyPairs: copyPairs(m) } : { kind: 'none', changedCount: 0 };
  }
  if (current === 'inherit') {
    const listings = await listAll(m, list);
    const items: PruneItem[] = [];
    listings.forEach((rows, y) => {
      for (const row of rows) {
        // The companion is the launcher's, not a mod the user inherited: its copies are neither
        // counted nor removed, so leaving the mode with layers the user left empty asks nothing.
        if (isCompanion(row)) continue;
        if (!owns(m, y, row) && isInheritedCopy(m, y, row, listings)) items.push({ layerId: m.layers[y].id, filename: row.filename });
      }
    });
    return items.length > 0 ? { kind: 'prune', changedCount: items.length, pruneItems: items } : { kind: 'none', changedCount: 0 };
  }
  return { kind: 'none', changedCount: 0 };
}

/**
 * The files a reorder recalculation deletes, after the upward syncs: in each layer y, the inherited
 * copies that the references of layers 0 to y no longer account for.
 */
export function recalculationDeletes(m: ModuleDef, listings: readonly ListedMod[][]): PruneItem[] {
  const out: PruneItem[] = [];
  listings.forEach((rows, y) => {
    const { ids, files } = refsUpTo(m, y);
    for (const row of rows) {
      const referenced = (typeof row.project_id === 'string' && ids.has(row.project_id)) || files.has(row.filename);
      if (!referenced && isInheritedCopy(m, y, row, listings)) out.push({ layerId: m.layers[y].id, filename: row.filename });
    }
  });
  return out;
}

/** The copies of an inherited view sync before a list of layer `active` is shown. */
export function viewSyncPairs(m: ModuleDef, active: number): CopyPair[] {
  if (modeName(m) !== 'inherit' || active <= 0) return [];
  const out: CopyPair[] = [];
  for (let t = 1; t <= active && t < m.layers.length; t++) {
    if (m.layers[t].inheritBelow && m.layers[t - 1]) out.push({ sourceLayerId: m.layers[t - 1].id, targetLayerId: m.layers[t].id });
  }
  return out;
}

/** The copies after a mod was added to layer k: upward while the layers above inherit. */
export function upwardSyncPairs(m: ModuleDef, k: number): CopyPair[] {
  const out: CopyPair[] = [];
  for (let v = k + 1; v < m.layers.length && m.layers[v].inheritBelow; v++) {
    out.push({ sourceLayerId: m.layers[v - 1].id, targetLayerId: m.layers[v].id });
  }
  return out;
}

export function switchDialogText(plan: ModePlan): string {
  const n = plan.changedCount;
  const s = n === 1 ? '' : 's';
  if (plan.kind === 'copy')
    return `This will copy ${n} mod${s} from lower layers into the layers above them, so each layer physically has everything it inherits.`;
  return `This will remove ${n} mod${s} that were only present because of inheritance, leaving each layer with just what it actually owns.`;
}

// ---- one serial chain of file work per module ----

const chains = new Map<string, Promise<unknown>>();

/**
 * Runs `work` after every earlier work of the same module has settled, and answers its result. A
 * failure ends only that work; the chain goes on.
 */
export function runSerial<T>(moduleId: string, work: () => Promise<T>): Promise<T> {
  const before = chains.get(moduleId) ?? Promise.resolve();
  const next = before.then(work, work);
  const settled = next.then(
    () => undefined,
    () => undefined,
  );
  chains.set(moduleId, settled);
  void settled.then(() => {
    if (chains.get(moduleId) === settled) chains.delete(moduleId);
  });
  return next;
}

// ---- layer tab drag ----

/**
 * The dragged tab's new position among the other tabs (their centres in screen order), from the
 * direction of the last move and the floating tab's edges; `current` when it did not move sideways.
 */
export function tabDragPosition(
  direction: number,
  floatingLeft: number,
  floatingRight: number,
  otherCentres: readonly number[],
  current: number,
): number {
  if (direction < 0) {
    const i = otherCentres.findIndex((c) => c > floatingLeft);
    return i >= 0 ? i : otherCentres.length;
  }
  if (direction > 0) {
    let last = -1;
    otherCentres.forEach((c, i) => {
      if (c < floatingRight) last = i;
    });
    return last + 1;
  }
  return current;
}

/** The live order of layer indexes with `from` at `position`. */
export function liveOrder(count: number, from: number, position: number): number[] {
  const others = Array.from({ length: count }, (_, i) => i).filter((i) => i !== from);
  others.splice(Math.min(Math.max(position, 0), others.length), 0, from);
  return others;
}

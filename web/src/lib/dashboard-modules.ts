// The dashboard's module chips and what Play takes from them: the chip grid's columns and drop
// slot, the layer menu of a chip, the arguments a launch sends for the enabled modules, and the
// settling of a mod that two selected layers of one multi-mode module both hold. Pure functions
// (the mod listing and the question to the user come in as arguments), so they are tested
// without a page.
import { activeLayerIndexes, launchRefs, selectedLayerIndexes, type LayerRef, type ModuleDef } from './modules';
import { pickDuplicateWinner, type DuplicateEntry } from './play';

export const CHIP_WIDTH = 240;
export const CHIP_HEIGHT = 58;
export const CHIP_ROWS_SHOWN = 2;

/** How many chips of `chipWidth` fit in `width` with `gap` between them: 1 to 4. */
export function chipColumns(width: number, chipWidth: number, gap: number): number {
  const w = chipWidth > 0 ? chipWidth : CHIP_WIDTH;
  if (!Number.isFinite(width) || width <= 0) return 1;
  return Math.min(4, Math.max(1, Math.floor((width + gap) / (w + gap))));
}

export interface ChipBox {
  /** The pointer's offset from the left edge of the chip box. */
  x: number;
  /** The pointer's offset from the top of the chip box. */
  y: number;
  boxWidth: number;
  chipWidth: number;
  chipHeight: number;
  gap: number;
  columns: number;
}

/**
 * The placeholder's index among the other chips: the grid of columns is centred in its box, the
 * column and row are the pointer's cell (half a gap counts to the next cell), and the index is kept
 * between 0 and the number of other chips.
 */
export function chipSlot(b: ChipBox, others: number): number {
  const w = b.chipWidth > 0 ? b.chipWidth : CHIP_WIDTH;
  const h = b.chipHeight > 0 ? b.chipHeight : CHIP_HEIGHT;
  const used = b.columns * w + (b.columns - 1) * b.gap;
  const left = Math.max(0, (b.boxWidth - used) / 2);
  const column = Math.min(b.columns - 1, Math.max(0, Math.floor((b.x - left + b.gap / 2) / (w + b.gap))));
  const row = Math.max(0, Math.floor((b.y + b.gap / 2) / (h + b.gap)));
  return Math.min(others, Math.max(0, row * b.columns + column));
}

export type DotShape = 'circle' | 'square' | 'triangle';

export interface LayerMenuEntry {
  index: number;
  name: string;
  active: boolean;
}

export function dotShape(m: ModuleDef): DotShape {
  const mode = m.layerMode || 'single';
  return mode === 'multi' ? 'square' : mode === 'inherit' ? 'triangle' : 'circle';
}

/**
 * The layers of a chip's menu: in layer order, reversed in inherit mode (the top layer first, as it
 * stacks on the others); a layer is marked active only while the module is on and the layer takes
 * part in a launch.
 */
export function layerMenu(m: ModuleDef): LayerMenuEntry[] {
  const active = new Set(m.enabled ? activeLayerIndexes(m) : []);
  const entries = m.layers.map((l, index) => ({ index, name: l.name.trim() || `Layer ${index + 1}`, active: active.has(index) }));
  return (m.layerMode || 'single') === 'inherit' ? entries.reverse() : entries;
}

export interface LaunchArguments {
  enabledIds: string[];
  projectIds: string[];
  filenames: string[];
  layerRefs: LayerRef[];
}

/** The enabled modules in list order and the lists a launch sends for them. */
export function launchArguments(list: readonly ModuleDef[]): LaunchArguments {
  const refs = launchRefs(list);
  return {
    enabledIds: list.filter((m) => m.enabled).map((m) => m.id),
    projectIds: refs.modProjectIds,
    filenames: refs.modFilenames,
    layerRefs: refs.layerRefs,
  };
}

/** One row of a layer's mod listing, as far as settling reads it. */
export interface ListedLayerMod {
  filename: string;
  project_id?: string | null;
  title?: string | null;
  enabled?: boolean;
  version_number?: string | null;
  date_published?: string | null;
}

/** A mod two or more selected layers hold, with one entry per layer in the module's order. */
export interface DuplicateQuestion {
  projectId: string;
  title: string;
  entries: { layerId: string; label: string; detail: string }[];
}

export type ListLayer = (moduleId: string, layerId: string, layerIndex: number) => Promise<readonly ListedLayerMod[]>;
export type AskDuplicate = (q: DuplicateQuestion) => Promise<string | null>;

/**
 * The choices' labels, "{module} · {layer}". Layers of one module may share a name (two "Default"
 * layers are common after a clone), and two equal buttons would leave the user guessing: a label
 * that occurs twice is told apart by the layer's position.
 */
export function duplicateLabels(m: Pick<ModuleDef, 'name'>, group: readonly { layerName: string; position: number }[]): string[] {
  const labels = group.map((g) => `${m.name.trim() || 'Untitled'} · ${g.layerName}`);
  return labels.map((l, k) => (labels.indexOf(l) !== labels.lastIndexOf(l) ? `${l} (layer ${group[k].position})` : l));
}

/**
 * The duplicate resolution of a launch (project id to layer id), or "cancelled". Only multi-mode
 * modules with two or more selected layers can hold a project twice; their layers are listed at
 * once, and a group that neither dates nor version numbers settle is asked about.
 */
export async function settleDuplicates(
  enabled: readonly ModuleDef[],
  listLayer: ListLayer,
  ask: AskDuplicate,
): Promise<Record<string, string> | 'cancelled'> {
  const resolution: Record<string, string> = {};
  for (const m of enabled) {
    if ((m.layerMode || 'single') !== 'multi') continue;
    const indexes = selectedLayerIndexes(m).filter((i) => m.layers[i]?.id);
    if (indexes.length < 2) continue;
    const lists = await Promise.all(indexes.map((i) => listLayer(m.id, m.layers[i].id, i)));
    const groups = new Map<string, { layerId: string; layerName: string; position: number; row: ListedLayerMod }[]>();
    lists.forEach((rows, k) => {
      const layer = m.layers[indexes[k]];
      for (const row of rows) {
        if (!row.project_id || row.enabled === false) continue;
        const group = groups.get(row.project_id) ?? [];
        group.push({ layerId: layer.id, layerName: layer.name, position: indexes[k] + 1, row });
        groups.set(row.project_id, group);
      }
    });
    for (const [projectId, group] of groups) {
      if (new Set(group.map((g) => g.layerId)).size < 2) continue;
      const entries: DuplicateEntry[] = group.map((g) => ({
        layerId: g.layerId,
        date_published: g.row.date_published ?? null,
        version_number: g.row.version_number ?? null,
      }));
      let winner = pickDuplicateWinner(entries);
      if (winner === null) {
        winner = await ask({
          projectId,
          title: group.find((g) => g.row.title)?.row.title || projectId,
          entries: duplicateLabels(m, group).map((label, k) => ({
            layerId: group[k].layerId,
            label,
            detail: group[k].row.version_number || group[k].row.filename,
          })),
        });
        if (winner === null) return 'cancelled';
      }
      resolution[projectId] = winner;
    }
  }
  return resolution;
}

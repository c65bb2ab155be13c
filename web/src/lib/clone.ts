// The pure parts of cloning another module's mods into the open one: which modules can be a source,
// their mod counts, the chosen layers, where each chosen layer lands (a new layer each, until the
// layer cap makes later ones share) and the texts of the result.
import { COMPANION_PROJECT_ID, isCompanionFilename, userRefCount, type LayerDef, type ModuleDef } from './modules';
import { plural } from './installed-view';

export const CAPPED_SUFFIX = ' (some layers doubled up — hit the layer limit)';

// The launcher's companion jar is in every Fabric layer of some versions; it is never counted as a
// mod of the user's, nor copied as one.
export const hasRefs = (m: Pick<ModuleDef, 'layers'>) => m.layers.some((l) => userRefCount(l) > 0);

/** The modules of a list other than the open one that have a layer with a reference. */
export function cloneSources(list: readonly ModuleDef[], openId: string | null): ModuleDef[] {
  return list.filter((m) => m.id !== openId && hasRefs(m));
}

/** Distinct project ids plus distinct file names over all layers, the companion's left out. */
export function moduleModCount(m: Pick<ModuleDef, 'layers'>): number {
  const ids = new Set(m.layers.flatMap((l) => l.modProjectIds).filter((id) => id !== COMPANION_PROJECT_ID));
  const files = new Set(m.layers.flatMap((l) => l.modFilenames).filter((f) => !isCompanionFilename(f)));
  return ids.size + files.size;
}

export const layerModCount = (l: Pick<LayerDef, 'modProjectIds' | 'modFilenames'>) => userRefCount(l);

/** The copied files that count as the user's mods (the companion's left out). */
export const userFiles = (files: readonly string[]) => files.filter((f) => !isCompanionFilename(f));

export const modsLabel = (n: number) => `${n} mod${plural(n)}`;

/** All layers when the layer step was skipped or all are chosen, else the chosen ones ascending. */
export function chosenLayers(layerCount: number, chosen: ReadonlySet<number> | null): number[] {
  const all = Array.from({ length: layerCount }, (_, i) => i);
  if (!chosen || chosen.size === layerCount) return all;
  return all.filter((i) => chosen.has(i));
}

export interface DestinationStep {
  /** A new layer with this name, or null to reuse the previous destination. */
  newLayer: string | null;
}

/**
 * For each chosen source layer: a new layer (named like the source's, or "Layer N") while the open
 * module is under the cap, else the previous destination again; `capped` when any had to reuse.
 */
export function planDestinations(openLayerCount: number, cap: number, sourceNames: readonly string[]): { steps: DestinationStep[]; capped: boolean } {
  let count = openLayerCount;
  let capped = false;
  const steps = sourceNames.map((name) => {
    if (count < cap) {
      count++;
      return { newLayer: name.trim() || `Layer ${count}` };
    }
    capped = true;
    return { newLayer: null };
  });
  return { steps, capped };
}

export const cloneToast = (total: number, capped: boolean) => `Cloned ${modsLabel(total)}${capped ? CAPPED_SUFFIX : ''}`;

export const crossToast = (cloned: number, sourceVersion: string, capped: boolean) =>
  `Cloned ${modsLabel(cloned)} from ${sourceVersion}${capped ? CAPPED_SUFFIX : ''}`;

export const notAvailableToast = (cloned: number, version: string, titles: readonly string[], capped: boolean) =>
  `Cloned ${modsLabel(cloned)}. Not available for ${version}: ${titles.join(', ')}${capped ? CAPPED_SUFFIX : ''}`;

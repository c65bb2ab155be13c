// The file work of the layer modes against the core, each run on its module's serial chain: the
// inherited view sync before a list is shown, the upward sync after a mod was added, the reorder
// recalculation, and planning and carrying out a mode switch.
import { deleteModFile, getMods, syncInheritedLayer } from './commands';
import {
  copyPairs,
  planModeSwitch,
  recalculationDeletes,
  runSerial,
  upwardSyncPairs,
  viewSyncPairs,
  type CopyPair,
  type ModeName,
  type ModePlan,
} from './layer-modes';
import { findModule, setLayerMode, type ListedMod, type ModuleDef } from './modules';

async function copyAll(versionId: string, moduleId: string, pairs: readonly CopyPair[]): Promise<void> {
  for (const p of pairs) await syncInheritedLayer(versionId, moduleId, p.sourceLayerId, p.targetLayerId);
}

const lister = (versionId: string, moduleId: string) => async (layerId: string, index: number) => {
  const rows = await getMods({ versionId, moduleId, layerId, layerIndex: index });
  return (Array.isArray(rows) ? rows : []) as ListedMod[];
};

/** Before the list of layer `active` is shown: copies each inheriting layer's mods up to it. */
export function inheritedViewSync(m: ModuleDef, active: number, versionId: string): Promise<void> {
  const pairs = viewSyncPairs(m, active);
  if (pairs.length === 0 || !versionId) return Promise.resolve();
  return runSerial(m.id, () => copyAll(versionId, m.id, pairs));
}

/** After a mod was added to layer k of an inherit-mode module: copies it up the inheriting layers. */
export function upwardSync(moduleId: string, k: number, versionId: string): Promise<void> {
  const m = findModule(moduleId);
  if (!m || m.layerMode !== 'inherit' || !versionId) return Promise.resolve();
  return runSerial(moduleId, () => copyAll(versionId, moduleId, upwardSyncPairs(m, k)));
}

/**
 * After a reorder in inherit mode: every layer takes its new lower layers' mods, then the copies no
 * layer at or below a layer accounts for any more are deleted from it.
 */
export function recalculateLayers(m: ModuleDef, versionId: string): Promise<void> {
  return runSerial(m.id, async () => {
    await copyAll(versionId, m.id, copyPairs(m));
    const list = lister(versionId, m.id);
    const listings: ListedMod[][] = [];
    for (let y = 0; y < m.layers.length; y++) listings.push(await list(m.layers[y].id, y));
    for (const item of recalculationDeletes(m, listings)) {
      await deleteModFile({ versionId, moduleId: m.id, layerId: item.layerId }, item.filename);
    }
  });
}

export function planSwitch(m: ModuleDef, target: ModeName, versionId: string): Promise<ModePlan> {
  if (!versionId) return Promise.resolve({ kind: 'none', changedCount: 0 });
  return runSerial(m.id, () => planModeSwitch(m, target, lister(versionId, m.id)));
}

/** Carries out a plan and then sets the mode; a failing step leaves the mode as it was. */
export function carryOutSwitch(moduleId: string, target: ModeName, plan: ModePlan, versionId: string): Promise<void> {
  return runSerial(moduleId, async () => {
    if (plan.kind === 'copy') await copyAll(versionId, moduleId, plan.copyPairs);
    if (plan.kind === 'prune') {
      for (const item of plan.pruneItems) await deleteModFile({ versionId, moduleId, layerId: item.layerId }, item.filename);
    }
    setLayerMode(moduleId, target);
  });
}

/** A mode switch without asking: plan, carry out, set the mode (for a module cloned into). */
export async function switchModeDirect(moduleId: string, target: ModeName, versionId: string): Promise<void> {
  const m = findModule(moduleId);
  if (!m) return;
  const plan = await planSwitch(m, target, versionId);
  await carryOutSwitch(moduleId, target, plan, versionId);
}

// The listings of the Modules board's first modules, asked for ahead of a press on one of them: by
// the board while it shows, and already by the press on the Modules button (the board takes a few
// frames to show, about as long as a 500-mod listing takes to come back), so that a card pressed
// as soon as it shows opens on cards at once. The board's walk also makes the Installed tab's
// filtered and sorted lists of each module.
import { listAhead, listingAhead } from './commands';
import { sortedListOf, viewListsOf, type ModRow } from './installed-view';
import { viewSyncPairs } from './layer-modes';
import type { ModuleDef } from './modules';

export const LIST_AHEAD_MODULES = 6;

/**
 * Lists the first modules of `board` one after another, leaving out a layer whose view is synced
 * first on the open (its listing changes with that sync); `stopped` ends it between modules. With
 * `makeLists`, each listing's Installed-tab lists are made too: they are kept for the very module
 * objects given, so only the board's walk (over the store's modules, which the open uses) makes
 * them. Nothing without a version or for the vanilla loader (which has no board).
 */
export async function listBoardAhead(
  version: string,
  loader: string,
  board: readonly ModuleDef[],
  { stopped = () => false, makeLists = false }: { stopped?: () => boolean; makeLists?: boolean } = {},
): Promise<void> {
  if (!version || loader === 'vanilla') return;
  for (const m of board.slice(0, LIST_AHEAD_MODULES)) {
    if (stopped()) return;
    if (viewSyncPairs(m, m.activeLayerIndex).length > 0) continue;
    const layer = m.layers[m.activeLayerIndex];
    const scope = { versionId: version, moduleId: m.id, layerId: layer?.id ?? null, layerIndex: m.activeLayerIndex };
    await listAhead(scope);
    const rows = stopped() || !makeLists ? null : listingAhead(scope);
    if (rows) sortedListOf(viewListsOf(m, rows as ModRow[], loader), []);
  }
}

// Module definitions as the front end stores them, for seeding the local storage of a test page.

export const layer = (id, name, ids = [], inheritBelow = false) => ({ id, name, modProjectIds: ids, modFilenames: [], inheritBelow });

/** An enabled single-mode module on its first layer (`over` changes any field). */
export function moduleDef(id, name, layers, over = {}) {
  return {
    id,
    name,
    icon: 'mc:apple',
    color: 'violet',
    enabled: true,
    readonly: false,
    modProjectIds: layers[0].modProjectIds,
    modFilenames: [],
    layers,
    activeLayerIndex: 0,
    activeLayerIndices: [0],
    layerMode: 'single',
    ...over,
  };
}

// Modules and layers for the unit tests: every field a stored module has, with plain defaults, so
// that a case names only what it is about.
import type { LayerDef, ModuleDef } from '../../src/lib/modules';

export function layerDef(id: string, over: Partial<LayerDef> = {}): LayerDef {
  return { id, name: id, modProjectIds: [], modFilenames: [], inheritBelow: false, ...over };
}

export function moduleDef(over: Partial<ModuleDef> = {}): ModuleDef {
  return {
    id: 'm',
    name: 'M',
    icon: 'mc:bundle',
    color: 'violet',
    enabled: true,
    readonly: false,
    modProjectIds: [],
    modFilenames: [],
    layers: [layerDef('m-l0')],
    activeLayerIndex: 0,
    ...over,
  };
}

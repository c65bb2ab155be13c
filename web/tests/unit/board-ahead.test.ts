import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/lib/bridge';
import { listAhead, listingAhead } from '../../src/lib/commands';
import { listBoardAhead } from '../../src/lib/board-ahead';
import { layerDef, moduleDef } from './module-fixture';

// A transport whose cmd_get_mods answers wait until the test lets them go, one by one.
function heldListings() {
  const asked: Array<{ layerId: unknown; answer: (rows: unknown) => void }> = [];
  setTransport({
    invoke: (name, args) =>
      new Promise((ok) => {
        if (name === 'cmd_get_mods') asked.push({ layerId: args.layerId, answer: ok });
        else ok(null);
      }),
  });
  return asked;
}
const settle = () => new Promise((ok) => setTimeout(ok, 0));
afterEach(() => setTransport(null));

describe("the board's first modules listed ahead of a press", () => {
  it('lists the first six one after another, leaving out a layer synced on the open', async () => {
    const asked = heldListings();
    const inherit = moduleDef({
      id: 'sync',
      layerMode: 'inherit',
      layers: [layerDef('s0'), layerDef('s1', { inheritBelow: true })],
      activeLayerIndex: 1,
    });
    const board = [
      moduleDef({ id: 'a', layers: [layerDef('a0')] }),
      inherit,
      ...['b', 'c', 'd', 'e', 'f', 'g'].map((id) => moduleDef({ id, layers: [layerDef(`${id}0`)] })),
    ];
    const walk = listBoardAhead('1.20.1', 'fabric', board);
    const listed = ['a0', 'b0', 'c0', 'd0', 'e0'];
    for (let i = 0; i < listed.length; i++) {
      await settle();
      // Only one is on its way at a time.
      expect(asked.map((a) => a.layerId)).toEqual(listed.slice(0, i + 1));
      asked[i].answer([{ filename: `${listed[i]}.jar`, enabled: true }]);
    }
    await walk;
    // Six modules from the top: the synced one counts among them but is not listed; "g" is the seventh.
    expect(asked.map((a) => a.layerId)).toEqual(['a0', 'b0', 'c0', 'd0', 'e0']);
    expect(listingAhead({ versionId: '1.20.1', moduleId: 'c', layerId: 'c0', layerIndex: 0 })).toEqual([{ filename: 'c0.jar', enabled: true }]);
  });

  it('a second walk (the board after the Modules button) waits for the listing already on its way', async () => {
    const asked = heldListings();
    const board = [moduleDef({ id: 'p', layers: [layerDef('p0')] }), moduleDef({ id: 'q', layers: [layerDef('q0')] })];
    const first = listBoardAhead('1.21.1', 'fabric', board);
    await settle();
    let secondDone = false;
    const second = listBoardAhead('1.21.1', 'fabric', board).then(() => (secondDone = true));
    await settle();
    // Neither walk has gone on to "q" while "p" is on its way, and "p" was asked for once.
    expect(asked.map((a) => a.layerId)).toEqual(['p0']);
    expect(secondDone).toBe(false);
    asked[0].answer([]);
    await settle();
    expect(asked.map((a) => a.layerId)).toEqual(['p0', 'q0']);
    asked[1].answer([]);
    await Promise.all([first, second]);
    expect(asked).toHaveLength(2);
  });

  it('lists nothing without a version, for the vanilla loader, or once stopped', async () => {
    const asked = heldListings();
    const board = [moduleDef({ id: 'v', layers: [layerDef('v0')] })];
    await listBoardAhead('', 'fabric', board);
    await listBoardAhead('1.20.1', 'vanilla', board);
    await listBoardAhead('1.20.1', 'fabric', board, { stopped: () => true });
    expect(asked).toEqual([]);
  });

  it('a held listing still on its way is waited for by a second ask', async () => {
    const asked = heldListings();
    const scope = { versionId: '1.19.4', moduleId: 'w', layerId: 'w0', layerIndex: 0 };
    void listAhead(scope);
    let again = false;
    const second = listAhead(scope).then(() => (again = true));
    await settle();
    expect(again).toBe(false);
    expect(asked).toHaveLength(1);
    asked[0].answer([]);
    await second;
    expect(again).toBe(true);
  });
});

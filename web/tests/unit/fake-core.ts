// A stand-in for the core behind the bridge: records every call and answers through `answer`
// (throw a string to reject with that text, as the core does).
import { setTransport } from '../../src/lib/bridge';

export type Call = { name: string; args: Record<string, unknown> };

export interface FakeCore {
  calls: Call[];
  answer: (name: string, args: Record<string, unknown>) => unknown;
}

export function installFakeCore(): FakeCore {
  const core: FakeCore = { calls: [], answer: () => null };
  setTransport({
    invoke: async (name, args) => {
      core.calls.push({ name, args });
      return core.answer(name, args);
    },
  });
  return core;
}

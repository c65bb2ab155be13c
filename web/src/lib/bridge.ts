// The one road from the page to the core. A transport carries a command name and its argument
// object; the page never talks to the host any other way (see BRIDGE.md).

export type Args = Record<string, unknown>;

export interface FrontendConfig {
  connectivityCheckUrl: string;
  catalogueProbeUrl: string;
}

export interface Transport {
  invoke(name: string, args: Args): Promise<unknown>;
  config(): Promise<Partial<FrontendConfig>>;
}

export const DEFAULT_CONFIG: FrontendConfig = {
  connectivityCheckUrl: 'https://connectivitycheck.gstatic.com/generate_204',
  catalogueProbeUrl: 'https://api.modrinth.com/v2/tag/game_version',
};

interface InjectedBridge {
  invoke(name: string, args: Args): Promise<unknown>;
  config?: Partial<FrontendConfig>;
}

/** The host's injected object inside the real window. */
export function injectedTransport(bridge: InjectedBridge): Transport {
  return {
    invoke: (name, args) => bridge.invoke(name, args),
    config: async () => bridge.config ?? {},
  };
}

/** Plain HTTP to the page's own origin, as the test host serves it. */
export function httpTransport(base = '', fetchFn: typeof fetch = (...a) => fetch(...a)): Transport {
  return {
    async invoke(name, args) {
      const response = await fetchFn(`${base}/__tolvex/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd: name, args }),
      });
      if (!response.ok) throw new Error(`bridge answered HTTP ${response.status} for ${name}`);
      const envelope = (await response.json()) as { ok?: unknown; value?: unknown; error?: unknown };
      if (envelope.ok === true) return envelope.value ?? null;
      if (envelope.ok === false && typeof envelope.error === 'string') throw envelope.error;
      throw new Error(`bridge answered an unreadable reply for ${name}`);
    },
    async config() {
      try {
        const response = await fetchFn(`${base}/__tolvex/config`, { cache: 'no-store' });
        if (!response.ok) return {};
        const value = await response.json();
        return value && typeof value === 'object' ? (value as Partial<FrontendConfig>) : {};
      } catch {
        return {};
      }
    },
  };
}

function defaultTransport(): Transport {
  const injected = (globalThis as { __TOLVEX__?: InjectedBridge }).__TOLVEX__;
  if (injected && typeof injected.invoke === 'function') return injectedTransport(injected);
  return httpTransport();
}

let transport: Transport | null = null;
let configPromise: Promise<FrontendConfig> | null = null;

/** Tests (and only tests) replace the transport. */
export function setTransport(next: Transport | null): void {
  transport = next;
  configPromise = null;
}

function current(): Transport {
  if (!transport) transport = defaultTransport();
  return transport;
}

/**
 * Calls a command. Resolves with its result; rejects with the core's text (a string) or with an
 * Error raised here, so that `errorText` shows a rejection unchanged and a front-end failure as
 * "Error: …".
 */
export function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  try {
    return current().invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function frontendConfig(): Promise<FrontendConfig> {
  if (!configPromise) {
    configPromise = current()
      .config()
      .then((c) => ({ ...DEFAULT_CONFIG, ...pickStrings(c) }))
      .catch(() => ({ ...DEFAULT_CONFIG }));
  }
  return configPromise;
}

function pickStrings(c: Partial<FrontendConfig>): Partial<FrontendConfig> {
  const out: Partial<FrontendConfig> = {};
  if (typeof c.connectivityCheckUrl === 'string' && c.connectivityCheckUrl) out.connectivityCheckUrl = c.connectivityCheckUrl;
  if (typeof c.catalogueProbeUrl === 'string' && c.catalogueProbeUrl) out.catalogueProbeUrl = c.catalogueProbeUrl;
  return out;
}

/**
 * The text a screen shows for a failure: the core's own words for a rejection, "Error: …" for an
 * Error raised by the front end, the engine's own text for anything else.
 */
export function errorText(failure: unknown): string {
  return String(failure);
}

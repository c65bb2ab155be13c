// The one road from the page to the core. A transport carries a command name and its argument
// object; the page never talks to the host any other way (see docs/bridge.md).

export type Args = Record<string, unknown>;

export interface FrontendConfig {
  connectivityCheckUrl: string;
  catalogueProbeUrl: string;
  /** Where the core keeps its logs, for the Bug Report tab: the data folder's logs/ and its
   *  launch_debug.log (empty when the host does not say). */
  logsFolder: string;
  launchLog: string;
}

export interface Transport {
  invoke(name: string, args: Args): Promise<unknown>;
}

export const DEFAULT_CONFIG: FrontendConfig = {
  connectivityCheckUrl: 'https://connectivitycheck.gstatic.com/generate_204',
  catalogueProbeUrl: 'https://api.modrinth.com/v2/tag/game_version',
  logsFolder: '',
  launchLog: '',
};

interface InjectedBridge {
  invoke(name: string, args: Args): Promise<unknown>;
  config?: Partial<FrontendConfig>;
}

interface PageGlobals {
  __TOLVEX__?: InjectedBridge;
  __TOLVEX_CONFIG__?: Partial<FrontendConfig>;
}

/**
 * Plain HTTP to the page's own origin in the test host's wire form, for a page that was served
 * without the host's bridge script: POST /invoke/<name> with the arguments, answered
 * {"ok": value} or {"err": "message"}.
 */
export function httpTransport(base = '', fetchFn: typeof fetch = (...a) => fetch(...a)): Transport {
  return {
    async invoke(name, args) {
      const response = await fetchFn(`${base}/invoke/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const reply = JSON.parse(await response.text()) as { ok?: unknown; err?: unknown };
      if ('err' in reply) throw String(reply.err);
      if ('ok' in reply) return reply.ok ?? null;
      throw new Error(`unreadable reply to ${name}`);
    },
  };
}

function defaultTransport(): Transport {
  const injected = (globalThis as PageGlobals).__TOLVEX__;
  if (injected && typeof injected.invoke === 'function') return { invoke: (n, a) => injected.invoke(n, a) };
  return httpTransport();
}

let transport: Transport | null = null;

/** Tests (and only tests) replace the transport. */
export function setTransport(next: Transport | null): void {
  transport = next;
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

/**
 * The outside addresses the page needs, as the host hands them over before any page script runs
 * (`window.__TOLVEX_CONFIG__`, or `config` on the bridge object); built-in defaults otherwise.
 */
export async function frontendConfig(): Promise<FrontendConfig> {
  const g = globalThis as PageGlobals;
  return { ...DEFAULT_CONFIG, ...pickStrings(g.__TOLVEX__?.config ?? {}), ...pickStrings(g.__TOLVEX_CONFIG__ ?? {}) };
}

function pickStrings(c: Partial<FrontendConfig>): Partial<FrontendConfig> {
  const out: Partial<FrontendConfig> = {};
  if (typeof c.connectivityCheckUrl === 'string' && c.connectivityCheckUrl) out.connectivityCheckUrl = c.connectivityCheckUrl;
  if (typeof c.catalogueProbeUrl === 'string' && c.catalogueProbeUrl) out.catalogueProbeUrl = c.catalogueProbeUrl;
  if (typeof c.logsFolder === 'string' && c.logsFolder) out.logsFolder = c.logsFolder;
  if (typeof c.launchLog === 'string' && c.launchLog) out.launchLog = c.launchLog;
  return out;
}

/**
 * The text a screen shows for a failure: the core's own words for a rejection (an HTTP failure in
 * its one wording), "Error: …" for an Error raised by the front end, the engine's own text for
 * anything else.
 */
export function errorText(failure: unknown): string {
  return httpWording(String(failure));
}

/**
 * One wording for an HTTP failure: the core's catalogue and loader requests say "HTTP status client
 * error (404 Not Found) for url (…)", its downloads "HTTP 404 Not Found for …"; the first form is
 * shown as the second, so the same refusal reads the same in a toast, on a card and in a dialog.
 */
export function httpWording(message: string): string {
  return message.replace(/HTTP status (?:client|server) error \((\d{3}[^)]*)\) for url \(([^)\s]*)\)/g, 'HTTP $1 for $2');
}

/** An event from the host: {event, payload}. */
export interface HostEvent<P = unknown> {
  event: string;
  payload: P;
}

interface EventBridge {
  listen(event: string, handler: (e: HostEvent) => void): Promise<number>;
  unlisten(id: number): Promise<void>;
}

/**
 * Listens to a host event through the bridge object both hosts install; resolves with the function
 * that stops listening. Fails with an Error where the page has no bridge object.
 */
export async function listen<P>(event: string, handler: (e: HostEvent<P>) => void): Promise<() => Promise<void>> {
  const bridge = (globalThis as { __TOLVEX__?: Partial<EventBridge> }).__TOLVEX__;
  if (!bridge || typeof bridge.listen !== 'function' || typeof bridge.unlisten !== 'function')
    throw new Error('host events are not available');
  const id = await bridge.listen(event, handler as (e: HostEvent) => void);
  return () => bridge.unlisten!(id);
}

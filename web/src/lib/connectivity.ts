// The connectivity monitor: `isOnline` stays true while the machine can reach the internet. It runs
// while anyone is subscribed (the shell, for the page's whole life).
import { readable, type Readable } from 'svelte/store';
import { frontendConfig, type FrontendConfig } from './bridge';

export const PROBE_INTERVAL_MS = 10_000;
export const PROBE_TIMEOUT_MS = 4_500;

export interface MonitorEnv {
  fetch: (url: string, init: RequestInit) => Promise<unknown>;
  /** The web view's own online flag. */
  online: () => boolean;
  config: () => Promise<Pick<FrontendConfig, 'connectivityCheckUrl' | 'catalogueProbeUrl'>>;
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  document: Pick<Document, 'addEventListener' | 'removeEventListener'> & { visibilityState: string };
  now: () => number;
}

/** Appends the cache-busting parameter "tolvex" with the current time in ms. */
export function bustCache(url: string, nowMs: number): string {
  return `${url}${url.includes('?') ? '&' : '?'}tolvex=${nowMs}`;
}

export function createConnectivityMonitor(env: MonitorEnv): Readable<boolean> {
  return readable(true, (set) => {
    let stopped = false;

    const probe = async () => {
      if (stopped) return;
      if (!env.online()) {
        set(false);
        return;
      }
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
      try {
        const config = await env.config();
        const init: RequestInit = { method: 'GET', mode: 'no-cors', cache: 'no-store', signal: controller.signal };
        const stamp = env.now();
        // Any answer at all, whatever its status (an opaque one included), means online.
        await Promise.any([
          env.fetch(bustCache(config.connectivityCheckUrl, stamp), init),
          env.fetch(bustCache(config.catalogueProbeUrl, stamp), init),
        ]);
        set(true);
      } catch {
        set(false);
      } finally {
        clearTimeout(timer);
      }
    };

    const onOnline = () => void probe();
    const onOffline = () => set(false);
    const onFocus = () => void probe();
    const onVisibility = () => {
      if (env.document.visibilityState === 'visible') void probe();
    };

    set(env.online());
    void probe();
    const interval = setInterval(() => void probe(), PROBE_INTERVAL_MS);
    env.window.addEventListener('online', onOnline);
    env.window.addEventListener('offline', onOffline);
    env.window.addEventListener('focus', onFocus);
    env.document.addEventListener('visibilitychange', onVisibility);

    return () => {
      stopped = true;
      clearInterval(interval);
      env.window.removeEventListener('online', onOnline);
      env.window.removeEventListener('offline', onOffline);
      env.window.removeEventListener('focus', onFocus);
      env.document.removeEventListener('visibilitychange', onVisibility);
    };
  });
}

function browserEnv(): MonitorEnv {
  return {
    fetch: (url, init) => fetch(url, init),
    online: () => globalThis.navigator?.onLine ?? true,
    config: frontendConfig,
    window: globalThis.window,
    document: globalThis.document,
    now: () => Date.now(),
  };
}

let shared: Readable<boolean> | null = null;

/** The page's connectivity store; built on first use so that tests can load this module bare. */
export const isOnline: Readable<boolean> = {
  subscribe(run, invalidate) {
    if (!shared) shared = createConnectivityMonitor(browserEnv());
    return shared.subscribe(run, invalidate);
  },
};

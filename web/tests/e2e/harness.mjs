// Browser tests against the real core: the loopback test host serves the embedded front end and the
// command bridge, a Node stand-in answers for the Microsoft, Xbox and Minecraft services, and
// Debian's Chromium runs the page. Every address is on 127.0.0.1; anything else is refused.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const screenshotDir = resolve(process.env.TOLVEX_SCREENSHOT_DIR ?? join(repoRoot, 'screenshots'));

export function testHostPath() {
  const candidates = [process.env.TOLVEX_TEST_HOST, join(repoRoot, 'build/src/tolvex-test-host')].filter(Boolean);
  return candidates.find((p) => existsSync(p)) ?? null;
}

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export async function launchBrowser() {
  return chromium.launch({ executablePath: process.env.TOLVEX_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

function listen(server) {
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(`http://127.0.0.1:${server.address().port}`)));
}

/**
 * The browser and the probe endpoint of a suite, started before its tests and closed after them:
 * call it in the suite's body and read `browser` and `probe` of the answer inside the tests.
 */
export function suiteBrowser() {
  const suite = { browser: null, probe: null };
  before(async () => {
    suite.browser = await launchBrowser();
    suite.probe = await startProbeServer();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.probe?.close();
  });
  return suite;
}

/** A probe endpoint that answers 204, and counts the requests. */
export async function startProbeServer() {
  let hits = 0;
  const server = createServer((req, res) => {
    hits++;
    res.writeHead(204);
    res.end();
  });
  const url = await listen(server);
  return { url, hits: () => hits, close: () => new Promise((ok) => server.close(ok)) };
}

/** The Microsoft account, Xbox Live, XSTS and Minecraft services, with the replies they give. */
export async function startMicrosoftFake({ profileName = 'Alex', pendingRounds = 0, tokenError = null } = {}) {
  let tokenCalls = 0;
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify(body));
  };
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      if (path === '/oauth20_connect.srf')
        return json(res, 200, { user_code: 'ABCD-EFGH', device_code: 'DC-1', verification_uri: 'https://www.microsoft.com/link', expires_in: 900, interval: 5, message: '...' });
      if (path === '/oauth20_token.srf') {
        tokenCalls++;
        if (tokenError) return json(res, 400, { error: tokenError, error_description: 'The provided value for the input parameter was not valid.' });
        if (tokenCalls <= pendingRounds)
          return json(res, 400, { error: 'authorization_pending', error_description: 'The user has not yet completed authorization.' });
        return json(res, 200, { token_type: 'bearer', expires_in: 3600, scope: 'service::user.auth.xboxlive.com::MBI_SSL', access_token: 'EwA-ms-access', refresh_token: 'M.R3_refresh-1', user_id: 'a1b2c3' });
      }
      if (path === '/user/authenticate' || path === '/xsts/authorize')
        return json(res, 200, { IssueInstant: '2026-12-15T20:00:00.0000000Z', NotAfter: '2026-12-29T20:00:00.0000000Z', Token: path === '/xsts/authorize' ? 'xsts-token' : 'xbl-user-token', DisplayClaims: { xui: [{ uhs: '2535405290' }] } });
      if (path === '/authentication/login_with_xbox')
        return json(res, 200, { username: '5f4b0c1e-0000-4000-8000-000000000000', roles: [], access_token: 'mc-access-1', token_type: 'Bearer', expires_in: 86400 });
      if (path === '/minecraft/profile') return json(res, 200, { id: '0f1e2d3c4b5a69788796a5b4c3d2e1f0', name: profileName, skins: [], capes: [] });
      json(res, 404, { error: 'not found' });
    });
  });
  const url = await listen(server);
  return {
    url,
    env: {
      TOLVEX_MICROSOFT_DEVICE_CODE_ENDPOINT: `${url}/oauth20_connect.srf`,
      TOLVEX_MICROSOFT_TOKEN_ENDPOINT: `${url}/oauth20_token.srf`,
      TOLVEX_XBOX_USER_AUTH_ENDPOINT: `${url}/user/authenticate`,
      TOLVEX_XSTS_AUTHORIZE_ENDPOINT: `${url}/xsts/authorize`,
      TOLVEX_MINECRAFT_LOGIN_ENDPOINT: `${url}/authentication/login_with_xbox`,
      TOLVEX_MINECRAFT_PROFILE_ENDPOINT: `${url}/minecraft/profile`,
    },
    tokenCalls: () => tokenCalls,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

/** Starts the test host with its own data folder; resolves once it prints its address. */
export async function startTestHost(extraEnv = {}) {
  const binary = testHostPath();
  if (!binary) throw new Error('tolvex-test-host not found (build it, or set TOLVEX_TEST_HOST)');
  const dataHome = mkdtempSync(join(tmpdir(), 'tolvex-e2e-'));
  // Every outside service of the core points at a closed loopback port unless the test says otherwise.
  const closed = 'http://127.0.0.1:9';
  const env = {
    ...process.env,
    HOME: dataHome,
    TOLVEX_MODRINTH_API_BASE: `${closed}/v2`,
    TOLVEX_VERSION_MANIFEST_URL: `${closed}/manifest.json`,
    TOLVEX_UPDATE_MANIFEST_URL: `${closed}/latest.json`,
    TOLVEX_DNS_RESOLVER_ADDRESS: '127.0.0.1',
    TOLVEX_MICROSOFT_DEVICE_CODE_ENDPOINT: `${closed}/dc`,
    TOLVEX_MICROSOFT_TOKEN_ENDPOINT: `${closed}/token`,
    ...extraEnv,
  };
  const child = spawn(binary, ['--data-home', dataHome], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((ok, fail) => {
    let out = '';
    // A host under wine on a loaded machine can take longer than 15 s to start.
    const startMs = Number(process.env.TOLVEX_TEST_HOST_START_MS) || 15000;
    const timer = setTimeout(() => fail(new Error(`test host did not start: ${stderr}`)), startMs);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.on('exit', (code) => fail(new Error(`test host exited with ${code}: ${stderr}`)));
  });
  return {
    url,
    dataHome,
    stderr: () => stderr,
    async state() {
      return (await fetch(`${url}/__test/state`)).json();
    },
    async stop() {
      const exited = new Promise((ok) => child.once('exit', ok));
      child.kill('SIGTERM');
      await exited;
      // A game the host started may still be ending and writing its last files here.
      rmSync(dataHome, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}

const isLoopback = (u) => {
  try {
    const h = new URL(u).hostname;
    return h === '127.0.0.1' || h === 'localhost' || h === '[::1]';
  } catch {
    return u.startsWith('data:') || u.startsWith('blob:') || u.startsWith('about:');
  }
};

/**
 * A fresh page (empty local storage) at the given size. `probeUrl` is where both connectivity
 * probes go (a loopback endpoint, or a closed port for "offline").
 */
export async function openPage(browser, host, { width = 1700, height = 940, probeUrl, storage } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const refused = [];
  await context.route(
    (u) => !isLoopback(u.toString()),
    (route) => {
      refused.push(route.request().url());
      return route.abort('blockedbyclient');
    },
  );
  await context.addInitScript(
    ({ probe, seed }) => {
      // The page's probe addresses belong to the test: those of the host's own assignment (from
      // its settings) are replaced, so each page can point its probes somewhere else; the rest of
      // the host's values (the log paths) stay.
      const probes = { connectivityCheckUrl: `${probe}/generate_204`, catalogueProbeUrl: `${probe}/v2/tag/game_version` };
      let config = Object.freeze({ ...probes });
      Object.defineProperty(window, '__TOLVEX_CONFIG__', {
        get: () => config,
        set: (host) => (config = Object.freeze({ ...host, ...probes })),
        configurable: false,
      });
      if (seed && !sessionStorage.getItem('tolvex-e2e-seeded')) {
        sessionStorage.setItem('tolvex-e2e-seeded', '1');
        for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
      }
      // When the splash starts fading, for the "at least 900 ms" check.
      new MutationObserver((_, obs) => {
        const s = document.getElementById('splash');
        if (s && s.classList.contains('fade-out')) {
          window.__splashFadeAt = performance.now();
          obs.disconnect();
        }
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
    },
    { probe: probeUrl, seed: storage ?? null },
  );
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.goto(host.url + '/');
  return { page, context, refused, consoleErrors };
}

export function screenshotPath(name) {
  mkdirSync(screenshotDir, { recursive: true });
  return join(screenshotDir, `${name}.png`);
}

/**
 * One test host (own data folder, `hostEnv` on top of the loopback defaults) and one fresh page for
 * `body`, which gets {page, context, host, refused, consoleErrors}; afterwards the page must have
 * asked for no address off loopback and raised no uncaught error. `pageOptions.prepare(host)`, when
 * given, runs before the page opens (to put files into the data folder first).
 */
export async function withSession(browser, hostEnv, pageOptions, body) {
  const host = await startTestHost(hostEnv);
  let session;
  try {
    await pageOptions.prepare?.(host);
    session = await openPage(browser, host, pageOptions);
  } catch (e) {
    await host.stop();
    throw e;
  }
  try {
    await body({ ...session, host });
    if (session.refused.length) throw new Error(`the page asked for an address off loopback: ${session.refused}`);
    if (session.consoleErrors.length) throw new Error(`the page raised an uncaught error: ${session.consoleErrors}`);
  } finally {
    await session.context.close();
    await host.stop();
  }
}

/** Signs in offline through the dialog that an empty account store opens, and waits for it to close. */
export async function signInOffline(page, name = 'Steve') {
  const dialog = page.getByTestId('signin-dialog');
  await dialog.getByPlaceholder('Steve').fill(name);
  await dialog.getByRole('button', { name: 'Play Offline' }).click();
  await dialog.waitFor({ state: 'detached' });
}

/**
 * Runs `check` until it stops throwing, every 100 ms for at most `ms`; its last failure goes out.
 * The wait ends as soon as the check passes, so the bound is one a busy machine never reaches
 * (an install through the queue took over 15 s at a load of 60); it is timed on the monotonic
 * clock, so a step of the system clock neither ends nor stretches it.
 */
export async function eventually(check, ms = 60_000) {
  const end = performance.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (performance.now() > end) throw e;
      await new Promise((ok) => setTimeout(ok, 100));
    }
  }
}

/** The jar files of a folder, sorted; none when it does not exist. */
export const jarsIn = (dir) => (existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.jar')).sort() : []);

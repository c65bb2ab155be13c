import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, screenshotPath, startProbeServer, signInOffline, testHostPath, withSession } from './harness.mjs';

// Self-update against the real core: an HTTPS update host on loopback (a throw-away authority made
// with openssl, trusted by the test host through TOLVEX_CA_BUNDLE) serves the manifest and packages
// signed with minisign; the banner and the settings' Updates section show each state.
const tools = (() => {
  try {
    execFileSync('minisign', ['-v'], { stdio: 'ignore' });
    execFileSync('openssl', ['version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
const skip = !testHostPath() ? 'tolvex-test-host is not built' : !tools ? 'minisign or openssl is missing' : false;

function makeKit() {
  const dir = mkdtempSync(join(tmpdir(), 'tolvex-update-e2e-'));
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Tolvex E2E CA', '-keyout', 'ca.key', '-out', 'ca.pem',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'server.key', '-out', 'server.csr']);
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2', '-extfile', 'ext.cnf', '-out', 'server.pem']);
  run('minisign', ['-G', '-f', '-W', '-p', 'test.pub', '-s', 'test.key']);
  let n = 0;
  return {
    dir,
    publicKey: readFileSync(join(dir, 'test.pub')).toString('base64'),
    /** The manifest's "signature" value for `bytes`. */
    sign(bytes) {
      const file = join(dir, `pkg${++n}`);
      writeFileSync(file, bytes);
      run('minisign', ['-S', '-s', 'test.key', '-m', file, '-x', `${file}.minisig`, '-t', 'e2e package']);
      return readFileSync(`${file}.minisig`).toString('base64');
    },
  };
}

describe('self-update', { skip }, () => {
  const ELF = Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1]), randomBytes(200_000)]);
  let browser;
  let probe;
  let kit;
  let server;
  let base;
  let manifest = null; // the manifest the host serves; null answers 204
  let hold = null; // a promise a package answer waits on halfway
  let releaseHold = () => {};

  const holdPackages = () => {
    hold = new Promise((ok) => (releaseHold = ok));
  };

  before(async () => {
    browser = await launchBrowser();
    probe = await startProbeServer();
    kit = makeKit();
    server = createServer({ key: readFileSync(join(kit.dir, 'server.key')), cert: readFileSync(join(kit.dir, 'server.pem')) }, async (req, res) => {
      req.resume();
      const path = new URL(req.url, 'https://x').pathname;
      if (path === '/downloads/latest.json') {
        if (!manifest) {
          res.writeHead(204);
          return res.end();
        }
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(manifest));
      }
      if (path === '/packages/sized' || path === '/packages/unsized' || path === '/packages/tampered') {
        const body = path === '/packages/tampered' ? Buffer.concat([ELF, Buffer.from('x')]) : ELF;
        const headers = { 'Content-Type': 'application/octet-stream' };
        if (path !== '/packages/unsized') headers['Content-Length'] = String(body.length);
        res.writeHead(200, headers);
        const half = Math.floor(body.length / 2);
        res.write(body.subarray(0, half));
        if (hold) await hold;
        return res.end(body.subarray(half));
      }
      res.writeHead(404);
      res.end();
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    base = `https://127.0.0.1:${server.address().port}`;
  });
  after(async () => {
    releaseHold();
    await browser?.close();
    await probe?.close();
    await new Promise((ok) => (server ? server.close(ok) : ok()));
    if (kit) rmSync(kit.dir, { recursive: true, force: true });
  });

  const offer = (version, pkg, signature, notes = 'Faster start-up') => ({
    version,
    notes,
    pub_date: '2026-12-16T02:00:00Z',
    platforms: { 'linux-x86_64': { url: `${base}/packages/${pkg}`, signature } },
  });

  /** A signed-in page on the Launcher tab of the settings (its Updates section shows the state). */
  const withPage = (body) =>
    withSession(
      browser,
      {
        TOLVEX_UPDATE_MANIFEST_URL: `${base}/downloads/latest.json`,
        TOLVEX_UPDATE_PUBLIC_KEY: kit.publicKey,
        TOLVEX_CA_BUNDLE: join(kit.dir, 'ca.pem'),
      },
      { probeUrl: probe.url, storage: { 'tolvex-settings-tab': 'launcher' } },
      async (session) => {
        await signInOffline(session.page);
        await session.page.getByRole('button', { name: 'Settings' }).first().click();
        await body(session);
      },
    );

  const banner = (page) => page.getByTestId('update-banner');
  const status = (page) => page.getByTestId('update-status');
  const note = (page) => page.getByTestId('update-note');

  it('a 204 and the running version: "You\'re on the latest version."', async () => {
    manifest = null;
    await withPage(async ({ page }) => {
      await page.getByText("You're on the latest version.", { exact: true }).waitFor();
      manifest = offer('0.0.37-preview', 'sized', kit.sign(ELF));
      await page.getByRole('button', { name: 'Check for updates' }).click();
      await page.getByText("You're on the latest version.", { exact: true }).waitFor();
      assert.equal(await banner(page).count(), 0);
    });
  });

  it('found at start-up: banner, progress in percent, "Update ready", "Restart now" restarts', async () => {
    manifest = offer('0.0.38', 'sized', kit.sign(ELF), 'Faster start-up\n<b>not bold</b>');
    holdPackages();
    await withPage(async ({ page, host }) => {
      await banner(page).getByText('Update available', { exact: true }).waitFor();
      await banner(page).getByText('v0.0.38 is ready to download.', { exact: true }).waitFor();
      assert.equal(await status(page).textContent(), 'Update available — v0.0.38');
      // Release notes are text: the markup shows as written.
      assert.equal(await note(page).textContent(), 'Faster start-up\n<b>not bold</b>');
      await page.screenshot({ path: screenshotPath('update-available-1700x940') });

      await banner(page).getByRole('button', { name: 'Download & install' }).click();
      await banner(page).getByText('Downloading update…', { exact: true }).waitFor();
      const progress = page.getByTestId('update-banner-progress');
      await page.waitForFunction(() => /^\d+%$/.test(document.querySelector('[data-testid="update-banner-progress"]')?.textContent ?? ''));
      const percent = Number((await progress.textContent()).replace('%', ''));
      assert.ok(percent >= 0 && percent < 100, `halfway shows ${percent}%`);
      assert.match(await status(page).textContent(), /^Downloading update… \d+%$/);
      assert.equal(await page.getByRole('button', { name: 'Check for updates' }).isDisabled(), true);
      releaseHold();

      await banner(page).getByText('Update ready', { exact: true }).waitFor();
      await banner(page).getByText('v0.0.38 will apply after a restart.', { exact: true }).waitFor();
      assert.equal(await status(page).textContent(), 'Update downloaded — restart to apply v0.0.38');
      // The package went to the host's stand-in executable, never over the test host itself.
      assert.deepEqual(readFileSync(join(host.dataHome, 'tolvex-launcher')), ELF);
      await page.screenshot({ path: screenshotPath('update-ready-1700x940') });
      await banner(page).getByRole('button', { name: 'Restart now' }).click();
      for (let i = 0; i < 50 && (await host.state()).restarts === 0; i++) await new Promise((ok) => setTimeout(ok, 100));
      assert.equal((await host.state()).restarts, 1);
    });
  });

  it('without a content length the banner says "Starting…" until the end', async () => {
    manifest = offer('0.0.38', 'unsized', kit.sign(ELF), '');
    holdPackages();
    await withPage(async ({ page }) => {
      await page.getByText('Update available — v0.0.38', { exact: true }).waitFor();
      assert.equal(await note(page).count(), 0, 'empty notes show no note');
      await page.getByTestId('updates-section').getByRole('button', { name: 'Download & install' }).click();
      await page.getByTestId('update-banner-progress').getByText('Starting…', { exact: true }).waitFor();
      assert.equal(await status(page).textContent(), 'Downloading update… ');
      releaseHold();
      await status(page).getByText('Update downloaded — restart to apply v0.0.38', { exact: true }).waitFor();
    });
  });

  it('a package that fails its signature: "Couldn\'t check for updates" with the failure, banner gone', async () => {
    manifest = offer('0.0.38', 'tampered', kit.sign(ELF));
    hold = null;
    await withPage(async ({ page, host }) => {
      await banner(page).getByRole('button', { name: 'Download & install' }).click();
      await status(page).getByText("Couldn't check for updates", { exact: true }).waitFor();
      assert.equal(await note(page).textContent(), 'The signature verification failed');
      assert.equal(await banner(page).count(), 0);
      await page.getByRole('button', { name: 'Check for updates' }).waitFor();
      assert.throws(() => readFileSync(join(host.dataHome, 'tolvex-launcher')), /ENOENT/);
      await page.screenshot({ path: screenshotPath('update-error-1700x940') });
    });
  });

  it('dismissing the banner keeps the update in the settings', async () => {
    manifest = offer('0.0.38', 'sized', kit.sign(ELF));
    hold = null;
    await withPage(async ({ page }) => {
      await banner(page).getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await banner(page).count(), 0);
      await page.getByRole('button', { name: 'Dashboard' }).first().click();
      await page.getByRole('button', { name: 'Settings' }).first().click();
      assert.equal(await status(page).textContent(), 'Update available — v0.0.38');
      await page.getByTestId('updates-section').getByRole('button', { name: 'Download & install' }).waitFor();
      assert.equal(await banner(page).count(), 0);
    });
  });
});

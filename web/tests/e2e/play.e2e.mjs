import { createHash } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { launchBrowser, repoRoot, screenshotPath, startProbeServer, signInOffline, testHostPath, withSession } from './harness.mjs';

// The home screen, the version picker and the settings screen against the real core, with the
// version manifest served from loopback.
const skip = testHostPath() ? false : 'tolvex-test-host is not built';
const CLOSED = 'http://127.0.0.1:9';

/**
 * The real manifest sample (latest release 1.21.1, latest snapshot 24w34a) with every version
 * address pointed at this server. It serves the version JSON of 1.21.1 (its downloads pointed here
 * too) and answers 404 for everything else, so an install of 1.21.1 fails at the client jar, after
 * its version JSON was written. The manifest names the digest of the body it serves, as the
 * vendor's does, so the install's check of the version JSON passes.
 */
async function startManifestServer() {
  const manifest = JSON.parse(readFileSync(join(repoRoot, 'tests/data/mojang/version_manifest_v2.json'), 'utf8'));
  let base = '';
  let versionFetches = 0;
  const versionText = readFileSync(join(repoRoot, 'tests/data/mojang/versions/1.21.1.json'), 'utf8');
  const versionBody = () => versionText.replace(/https:\/\/[a-z0-9.-]+/g, base);
  const server = createServer((req, res) => {
    req.resume();
    if (req.url.startsWith('/manifest.json')) {
      const body = {
        ...manifest,
        versions: manifest.versions.map((v) => {
          const sha1 = v.id === '1.21.1' ? createHash('sha1').update(versionBody()).digest('hex') : v.sha1;
          return { ...v, sha1, url: `${base}/v1/packages/${sha1}/${v.id}.json` };
        }),
      };
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(body));
    }
    if (req.url.endsWith('/1.21.1.json')) {
      versionFetches++;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(versionBody());
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${server.address().port}`;
  return { url: `${base}/manifest.json`, versionFetches: () => versionFetches, close: () => new Promise((ok) => server.close(ok)) };
}

describe('home, version picker and settings', { skip }, () => {
  let browser;
  let probe;
  let manifest;

  before(async () => {
    browser = await launchBrowser();
    probe = await startProbeServer();
    manifest = await startManifestServer();
  });
  after(async () => {
    await browser?.close();
    await probe?.close();
    await manifest?.close();
  });

  const withHome = (options, body) =>
    withSession(
      browser,
      {
        TOLVEX_VERSION_MANIFEST_URL: manifest.url,
        // The host hands the probe address to the page from its own setting.
        TOLVEX_CONNECTIVITY_CHECK_URL: `${probe.url}/generate_204`,
        TOLVEX_FABRIC_META_BASE: CLOSED,
        TOLVEX_FORGE_MAVEN_REPOSITORY: CLOSED,
        TOLVEX_FORGE_FILES_BASE: CLOSED,
        TOLVEX_ASSET_BASE_URL: CLOSED,
        TOLVEX_JAVA_RUNTIME_INDEX_URL: `${CLOSED}/all.json`,
        TOLVEX_FABRIC_MAVEN_REPOSITORY: CLOSED,
        // The core retries a failed download; short pauses keep a failing install quick.
        TOLVEX_RETRY_PAUSE_MS: '10',
        ...(options.env ?? {}),
      },
      { probeUrl: probe.url, ...options },
      async (session) => {
        await signInOffline(session.page);
        await body(session);
      },
    );

  const versionButton = (page) => page.getByTestId('version-button');
  const picker = (page) => page.getByTestId('version-picker');
  const rows = (page) => picker(page).getByTestId('version-list').getByRole('button');

  for (const size of [
    { width: 1700, height: 940 },
    { width: 1100, height: 700 },
  ]) {
    it(`home picks the newest release and fits at ${size.width}×${size.height}`, async () => {
      await withHome(size, async ({ page }) => {
        await versionButton(page).getByText('1.21.1', { exact: true }).waitFor();
        assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-selected-version')), '1.21.1');
        const play = page.getByTestId('play-area').getByRole('button', { name: 'Play' });
        const box = await play.boundingBox();
        assert.ok(box && box.x + box.width <= size.width && box.y + box.height <= size.height, 'Play is inside the window');
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.equal(overflow, 0, 'no sideways scrolling');
        await page.screenshot({ path: screenshotPath(`home-${size.width}x${size.height}`) });

        // The settings page's widest tab fits as well.
        await page.getByRole('button', { name: 'Settings' }).first().click();
        await page.getByRole('tab', { name: 'Game' }).click();
        const increase = page.getByRole('button', { name: 'Increase maximum RAM' });
        const b = await increase.boundingBox();
        assert.ok(b && b.x + b.width <= size.width, 'the RAM buttons are inside the window');
        await page.screenshot({ path: screenshotPath(`settings-game-${size.width}x${size.height}`) });
      });
    });
  }

  it('the picker filters by loader: Fabric from the built-in list while the loader service is down, Vanilla snapshots', async () => {
    await withHome({}, async ({ page, host }) => {
      await versionButton(page).getByText('1.21.1', { exact: true }).waitFor();
      await versionButton(page).click();
      await picker(page).waitFor();
      const loaderTabs = picker(page).getByRole('tablist', { name: 'Mod loader' });
      assert.equal(await loaderTabs.getByRole('tab', { selected: true }).textContent(), 'Fabric');
      // Supported under Fabric: releases from 1.20 on that Fabric names (the built-in list).
      await rows(page).first().waitFor();
      const supported = await rows(page).locator('.id').allTextContents();
      assert.deepEqual(supported, ['1.21.1', '1.21', '1.20.6', '1.20.5', '1.20.4', '1.20.3', '1.20.2', '1.20.1', '1.20']);
      // Nothing from the built-in list is cached.
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-loader-versions:v1:fabric')), null);
      await page.screenshot({ path: screenshotPath('version-picker-1700x940') });

      await loaderTabs.getByRole('tab', { name: 'Vanilla' }).click();
      await loaderTabs.getByRole('tab', { name: 'Vanilla', selected: true }).waitFor();
      await picker(page).getByRole('tab', { name: 'Snapshots' }).click();
      assert.equal(await rows(page).first().locator('.id').textContent(), '24w34a');
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-version-filter')), 'snapshot');
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-active-loader')), 'vanilla');

      await picker(page).getByRole('tab', { name: 'Releases' }).click();
      await rows(page).filter({ hasText: /^1\.19\.4/ }).click();
      await picker(page).waitFor({ state: 'detached' });
      await versionButton(page).getByText('1.19.4', { exact: true }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-selected-version')), '1.19.4');
      // The module chips stay hidden under Vanilla.
      assert.equal(await page.getByTestId('module-chips').count(), 0);
      assert.equal(host.stderr().includes('Segmentation'), false);
    });
  });

  it('Play installs first; a failed install says "Install failed: …" in the toast and on the card alike, stays on the card, is not an installed version, and Play tries it again', async () => {
    await withHome({}, async ({ page }) => {
      await versionButton(page).getByText('1.21.1', { exact: true }).waitFor();
      await page.getByTestId('play-area').getByRole('button', { name: 'Play' }).click();
      const toast = page.getByTestId('toast');
      await toast.waitFor({ timeout: 20_000 });
      const text = await toast.textContent();
      // What failed is the install, not the launch (which never started).
      assert.match(text, /^Install failed: HTTP 404 Not Found for http:\/\/127\.0\.0\.1:\d+\//, text);
      await page.getByTestId('launch-strip').waitFor({ state: 'detached' });
      const card = page.getByTestId('install-error');
      const cardText = text;
      assert.equal(await card.textContent(), cardText, 'the card and the toast say the same');

      // The toast goes; the card keeps the failure, also after a visit to another screen.
      await toast.waitFor({ state: 'detached', timeout: 10_000 });
      await page.getByRole('button', { name: 'Settings' }).first().click();
      await page.getByRole('tab', { name: 'Game' }).click();
      // The version JSON was written, but a failed install is not an installed version.
      const installed = page.locator('.row').filter({ hasText: 'Installed versions' }).locator('.value');
      assert.equal(await installed.textContent(), '0');
      await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
      assert.equal(await card.textContent(), cardText);
      await page.screenshot({ path: screenshotPath('home-install-failed-1700x940') });

      // Play again installs again (the version is still not installed) and shows the new failure.
      // The stored version JSON is kept, so the core does not fetch it a second time.
      const fetches = manifest.versionFetches();
      await page.evaluate(() => new Promise((r) => setTimeout(r, 3100)));
      await page.getByTestId('play-area').getByRole('button', { name: 'Play' }).click();
      await toast.filter({ hasText: /^Install failed: HTTP 404/ }).waitFor({ timeout: 20_000 });
      assert.match(await card.textContent(), /^Install failed: HTTP 404 Not Found for /);
      assert.equal(manifest.versionFetches(), fetches);

      // Another version is another choice: the card forgets the failure of 1.21.1.
      await versionButton(page).click();
      await rows(page).filter({ hasText: /^1\.21(?!\.)/ }).click();
      await versionButton(page).getByText('1.21', { exact: true }).waitFor();
      assert.equal(await card.count(), 0);
    });
  });

  it('every dialog takes the focus, keeps Tab inside, closes on Escape and on its backdrop, and gives the focus back', async () => {
    await withHome({}, async ({ page }) => {
      const focusInside = (testid) =>
        page.evaluate((id) => !!document.activeElement?.closest(`[data-testid="${id}"]`), testid);
      await versionButton(page).getByText('1.21.1', { exact: true }).waitFor();

      // The version picker: the focus moves in, and twenty Tabs later it is still inside.
      await versionButton(page).click();
      await picker(page).waitFor();
      assert.equal(await focusInside('version-picker'), true, 'the picker has the focus');
      for (let n = 0; n < 20; n++) await page.keyboard.press(n % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.equal(await focusInside('version-picker'), true, 'Tab stays inside the picker');
      await page.keyboard.press('Escape');
      await picker(page).waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'version-button', 'the focus returns to the button');

      // A click inside the box keeps it; a click on the backdrop closes it; so does the close button.
      await versionButton(page).click();
      await picker(page).getByRole('heading', { name: 'Select version' }).click();
      assert.equal(await picker(page).count(), 1);
      await page.mouse.click(8, 300);
      await picker(page).waitFor({ state: 'detached' });
      await versionButton(page).click();
      await picker(page).getByRole('button', { name: 'Close' }).click();
      await picker(page).waitFor({ state: 'detached' });

      // A press that starts inside the box and ends on the backdrop (selecting text) closes nothing.
      await versionButton(page).click();
      const heading = await picker(page).getByRole('heading', { name: 'Select version' }).boundingBox();
      await page.mouse.move(heading.x + 4, heading.y + 4);
      await page.mouse.down();
      await page.mouse.move(8, 300);
      await page.mouse.up();
      assert.equal(await picker(page).count(), 1, 'a drag out of the box keeps the picker open');
      await page.keyboard.press('Escape');
      await picker(page).waitFor({ state: 'detached' });

      // The sign-in dialog from the account switcher: the name field has the focus; Escape cancels.
      await page.getByTestId('account-pill').click();
      await page.getByTestId('account-switcher').getByRole('button', { name: 'Add account' }).click();
      const signin = page.getByTestId('signin-dialog');
      await signin.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), 'Steve');
      await page.keyboard.press('Escape');
      await signin.waitFor({ state: 'detached' });

      // The reset dialog: its confirmation field has the focus; Escape closes it.
      await page.getByRole('button', { name: 'Settings' }).first().click();
      await page.getByRole('tab', { name: 'Danger Zone' }).click();
      await page.getByRole('button', { name: 'Reset launcher' }).click();
      const dialog = page.getByTestId('settings-dialog');
      await dialog.waitFor();
      assert.equal(await dialog.getAttribute('aria-label'), 'Reset launcher?');
      assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'INPUT', 'the field has the focus');
      await page.keyboard.type('RESE');
      assert.equal(await dialog.getByRole('textbox').inputValue(), 'RESE');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      // The warning dialogs close on their backdrop as well.
      await page.getByRole('button', { name: 'Enable', exact: true }).first().click();
      await dialog.waitFor();
      await page.mouse.click(8, 300);
      await dialog.waitFor({ state: 'detached' });
    });
  });

  it('settings: memory from the detected RAM, exact values rounded to 256, reset needs exactly RESET', async () => {
    await withHome({}, async ({ page }) => {
      await page.getByRole('button', { name: 'Settings' }).first().click();
      await page.getByTestId('page-settings').waitFor();
      await page.getByRole('tab', { name: 'Game' }).click();
      await page.getByTestId('system-ram').filter({ hasText: /^Detected system RAM: \d+(\.\d)? GB\.$/ }).waitFor();
      const slider = page.getByRole('slider', { name: 'Maximum RAM' });
      const max = Number(await slider.getAttribute('max'));
      assert.ok(max >= 2048 && max % 256 === 0, `slider end ${max}`);
      await page.getByRole('button', { name: 'Increase maximum RAM' }).click();
      assert.equal(await page.getByTestId('ram-max').textContent(), '2.3 GB');
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-ram-max-mb')), '2304');

      await page.getByLabel('Advanced setup').check();
      const field = page.getByLabel('Maximum RAM (-Xmx, MB)');
      await field.fill('3000');
      await field.press('Enter');
      await field.blur();
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-ram-max-mb')), '3072');
      assert.equal(await field.inputValue(), '3072');
      await field.fill('600000');
      await field.blur();
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-ram-max-mb')), '524288');

      await page.getByRole('tab', { name: 'Interface' }).click();
      await page.getByRole('button', { name: 'Increase UI scale' }).click();
      assert.equal(await page.getByTestId('ui-scale').textContent(), '105%');
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ui-scale').trim()), '1.05');

      await page.getByRole('tab', { name: 'Danger Zone' }).click();
      await page.getByRole('button', { name: 'Reset launcher' }).click();
      const dialog = page.getByTestId('settings-dialog');
      const confirm = dialog.getByRole('button', { name: 'Delete everything' });
      const word = dialog.getByRole('textbox');
      for (const typed of ['reset', 'RESET ', '']) {
        await word.fill(typed);
        assert.equal(await confirm.isDisabled(), true, `"${typed}" keeps it disabled`);
      }
      await word.fill('RESET');
      assert.equal(await confirm.isDisabled(), false);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-settings-tab')), 'danger');
    });
  });
});

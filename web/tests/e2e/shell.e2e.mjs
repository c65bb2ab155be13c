import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, launchBrowser, screenshotPath, signInOffline, startMicrosoftFake, startProbeServer, testHostPath, withSession } from './harness.mjs';

// The test host is built with the C++ targets; without it there is nothing to drive.
const skip = testHostPath() ? false : 'tolvex-test-host is not built';

describe('browser', { skip }, () => {
  const CLOSED = 'http://127.0.0.1:9';
  let browser;
  let probe;

  before(async () => {
    browser = await launchBrowser();
    probe = await startProbeServer();
  });
  after(async () => {
    await browser?.close();
    await probe?.close();
  });

  /** One test host (own data folder) and one fresh page for the body. */
  const withPage = (options, body) => withSession(browser, options.env, { probeUrl: probe.url, ...options }, body);

  const dialog = (page) => page.getByTestId('signin-dialog');
  const pill = (page) => page.getByTestId('account-pill');
  const pillName = (page) => page.getByTestId('account-pill-name').textContent();

  describe('start-up and offline sign-in', () => {
    it('empty storage: splash for at least 900 ms, then the sign-in dialog', async () => {
      await withPage({}, async ({ page }) => {
        await dialog(page).waitFor();
        const fadeAt = await page.evaluate(() => window.__splashFadeAt);
        assert.ok(fadeAt >= 900, `splash faded at ${fadeAt} ms`);
        await page.waitForSelector('#splash', { state: 'detached' });
        assert.equal(await dialog(page).getByRole('heading').textContent(), 'Sign In');
        assert.equal(await pillName(page), 'Sign in');
        await page.screenshot({ path: screenshotPath('signin-1700x940') });
      });
    });

    it('refuses a name that is two letters after trimming, then signs in with the trimmed name', async () => {
      await withPage({}, async ({ page, host }) => {
        const field = dialog(page).getByPlaceholder('Steve');
        await field.fill('  ab  ');
        await dialog(page).getByRole('button', { name: 'Play Offline' }).click();
        await dialog(page).getByText('Username must be at least 3 characters', { exact: true }).waitFor();

        await field.fill('  abc  ');
        await field.press('Enter');
        await dialog(page).waitFor({ state: 'detached' });
        assert.equal(await pillName(page), 'abc');

        // The core stored it: a reload signs straight in, without the dialog.
        await page.reload();
        await page.waitForSelector('#splash', { state: 'detached' });
        assert.equal(await pillName(page), 'abc');
        assert.equal(await dialog(page).count(), 0);
        const state = await host.state();
        assert.equal(state.closed, false);
      });
    });

    it('shows a core rejection exactly as its text, without "Error: "', async () => {
      await withPage({}, async ({ page }) => {
        // Sixteen letters pass the dialog, but the core counts 32 bytes.
        await dialog(page).getByPlaceholder('Steve').fill('éééééééééééééééé');
        await dialog(page).getByRole('button', { name: 'Play Offline' }).click();
        const error = dialog(page).getByRole('alert');
        await error.waitFor();
        assert.equal(await error.textContent(), 'Username must be 3–16 characters');
      });
    });

    it('account switcher lists the accounts and adds another through the dialog', async () => {
      await withPage({}, async ({ page }) => {
        await dialog(page).getByPlaceholder('Steve').fill('Steve');
        await dialog(page).getByRole('button', { name: 'Play Offline' }).click();
        await dialog(page).waitFor({ state: 'detached' });
        await pill(page).click();
        const switcher = page.getByTestId('account-switcher');
        await switcher.getByText('Offline', { exact: true }).waitFor();
        await switcher.getByRole('button', { name: 'Add account' }).click();
        await dialog(page).getByPlaceholder('Steve').fill('Alex_2');
        await dialog(page).getByRole('button', { name: 'Play Offline' }).click();
        await dialog(page).waitFor({ state: 'detached' });
        assert.equal(await pillName(page), 'Alex_2');
        await pill(page).click();
        assert.equal(await switcher.getByRole('listitem').count(), 2);
        await page.screenshot({ path: screenshotPath('accounts-1700x940') });
      });
    });
  });

  describe('Microsoft sign-in', () => {
    it('shows the user code, opens the address and ends signed in', async () => {
      const ms = await startMicrosoftFake({ profileName: 'Alex' });
      try {
        await withPage({ env: ms.env }, async ({ page, host }) => {
          await dialog(page).getByRole('tab', { name: 'Microsoft' }).click();
          await dialog(page).getByRole('button', { name: 'Login with Microsoft' }).click();
          await page.getByTestId('user-code').getByText('ABCD-EFGH').waitFor();
          await page.screenshot({ path: screenshotPath('microsoft-code-1700x940') });
          // The core waits one polling round (5 s) before asking the token endpoint.
          await dialog(page).waitFor({ state: 'detached', timeout: 30_000 });
          assert.equal(await pillName(page), 'Alex');
          const state = await host.state();
          assert.deepEqual(state.opened, ['https://www.microsoft.com/link']);
          // The chosen tab survives the next opening.
          assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-login-tab')), 'microsoft');
        });
      } finally {
        await ms.close();
      }
    });
  });

  describe('Microsoft sign-in, other endings', () => {
    it('a token error is shown as the core wrote it and the tab is back at "Login with Microsoft"', async () => {
      const ms = await startMicrosoftFake({ tokenError: 'expired_token' });
      try {
        await withPage({ env: ms.env, storage: { 'tolvex-login-tab': 'microsoft' } }, async ({ page }) => {
          // The tab used last comes back on opening.
          await dialog(page).getByRole('button', { name: 'Login with Microsoft' }).click();
          await page.getByTestId('user-code').waitFor();
          const error = dialog(page).getByRole('alert');
          await error.waitFor({ timeout: 30_000 });
          const text = await error.textContent();
          assert.ok(text.startsWith('MS auth error: '), text);
          assert.ok(!text.startsWith('Error: '));
          await dialog(page).getByRole('button', { name: 'Login with Microsoft' }).waitFor();
        });
      } finally {
        await ms.close();
      }
    });

    it('closing the dialog while waiting still makes the account active once the core finishes', async () => {
      const ms = await startMicrosoftFake({ profileName: 'LateAlex' });
      try {
        await withPage({ env: ms.env, storage: { 'tolvex-login-tab': 'microsoft' } }, async ({ page }) => {
          await dialog(page).getByRole('button', { name: 'Login with Microsoft' }).click();
          await page.getByTestId('user-code').waitFor();
          await page.keyboard.press('Escape');
          await dialog(page).waitFor({ state: 'detached' });
          await page.getByTestId('account-pill-name').getByText('LateAlex').waitFor({ timeout: 30_000 });
          assert.equal(await dialog(page).count(), 0);
        });
      } finally {
        await ms.close();
      }
    });
  });

  describe('connectivity and layout', () => {
    it('with both probes failing the offline banner shows', async () => {
      await withPage({ probeUrl: CLOSED }, async ({ page }) => {
        await page.getByTestId('offline-banner').getByText('No Internet Connection').waitFor();
        await page.keyboard.press('Escape');
        await page.screenshot({ path: screenshotPath('offline-1700x940') });
      });
    });

    it('with a probe answering no banner shows', async () => {
      await withPage({}, async ({ page }) => {
        await dialog(page).waitFor();
        const before = probe.hits();
        await page.waitForFunction(() => true);
        await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
        assert.ok(probe.hits() > before || before > 0, 'the probe was never asked');
        assert.equal(await page.getByTestId('offline-banner').count(), 0);
      });
    });

    for (const size of [
      { width: 1700, height: 940, scale: 100 },
      { width: 1100, height: 700, scale: 100 },
      { width: 1100, height: 700, scale: 150 },
      { width: 1700, height: 940, scale: 50 },
    ]) {
      it(`is usable at ${size.width}×${size.height}, scale ${size.scale}`, async () => {
        await withPage({ width: size.width, height: size.height, storage: { 'tolvex-ui-scale': String(size.scale) } }, async ({ page }) => {
          await dialog(page).getByPlaceholder('Steve').fill('Steve');
          await dialog(page).getByRole('button', { name: 'Play Offline' }).click();
          await dialog(page).waitFor({ state: 'detached' });
          await page.waitForSelector('#splash', { state: 'detached' });
          const scale = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ui-scale').trim());
          assert.equal(Number(scale), size.scale / 100);
          // Nothing of the shell runs off the window: the pill and the rail's button stay inside.
          for (const locator of [pill(page), page.getByRole('button', { name: 'Manage in Settings' })]) {
            const box = await locator.boundingBox();
            assert.ok(box && box.x >= 0 && box.x + box.width <= size.width + 0.5, `${await locator.textContent()} is off screen`);
            assert.ok(box.y + box.height <= size.height + 0.5);
          }
          await page.getByRole('button', { name: 'Manage in Settings' }).click();
          await page.getByTestId('page-settings').waitFor();
          assert.equal(await page.evaluate(() => localStorage.getItem('tolvex-settings-tab')), 'ads');
          await page.getByRole('button', { name: 'Back' }).click();
          await page.getByTestId('page-home').waitFor();
          await page.screenshot({ path: screenshotPath(`dashboard-${size.width}x${size.height}-scale${size.scale}`) });
        });
      });
    }
  });

  describe('idle dashboard', () => {
    it('runs no endless animation; the rail glow rests while the window has no focus', async () => {
      await withPage({}, async ({ page }) => {
        await signInOffline(page);
        await page.waitForSelector('#splash', { state: 'detached' });
        await page.getByTestId('ad-glow').waitFor();
        // An animation without end repaints its part of the window for as long as it shows.
        const endless = await page.evaluate(() =>
          document
            .getAnimations()
            .filter((a) => !Number.isFinite(a.effect?.getComputedTiming().iterations))
            .map((a) => (a.effect?.target instanceof Element ? a.effect.target.className : String(a.effect?.target))),
        );
        assert.deepEqual(endless, []);
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        await page.waitForFunction(() =>
          document.querySelector('[data-testid="ad-glow"]').getAnimations().every((a) => a.playState !== 'running'),
        );
        // The focus back: the glow pulses again, a few times.
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await page.waitForFunction(() =>
          document.querySelector('[data-testid="ad-glow"]').getAnimations().some((a) => a.playState === 'running'),
        );
      });
    });
  });

  describe('title bar', () => {
    it('answers the first click while the sign-in dialog or the account switcher is open', async () => {
      await withPage({}, async ({ page, host }) => {
        const titleButton = (name) => page.locator('.titlebar').getByRole('button', { name, exact: true });
        // The sign-in dialog of a first start covers the page, not the title bar: each button does
        // its work on the first click and the dialog stays as it was.
        await dialog(page).waitFor();
        await page.waitForSelector('#splash', { state: 'detached' });
        await titleButton('Minimize').click({ timeout: 5000 });
        await titleButton('Maximize').click({ timeout: 5000 });
        await titleButton('Restore').waitFor();
        await eventually(async () => {
          const state = await host.state();
          assert.equal(state.minimized, true);
          assert.equal(state.maximized, true);
        });
        assert.equal(await dialog(page).count(), 1, 'the click closed the dialog instead');

        await signInOffline(page);
        await pill(page).click();
        await page.getByTestId('account-switcher').waitFor();
        await titleButton('Close').click({ timeout: 5000 });
        // The click returns once the page has it; the close reaches the host a moment later.
        await eventually(async () => assert.equal((await host.state()).closed, true));
      });
    });
  });

  describe('the diagnostics log', () => {
    // Dialogs stop their clicks from reaching the page behind them; the log hears them all the same.
    it('clicks inside dialogs reach logs/latest.log like every other click', async () => {
      const versions = [
        { id: '1.21.1', version_type: 'release', release_time: '2024-08-08T08:24:38+00:00', installed: false },
        { id: '1.20.1', version_type: 'release', release_time: '2023-06-12T13:25:51+00:00', installed: false },
      ];
      const storage = { 'tolvex-versions-cache:v1': JSON.stringify({ versions, fetchedAt: Date.now() }), 'tolvex-selected-version': '1.20.1' };
      await withPage({ storage }, async ({ page, host }) => {
        const dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
        const log = join(dataDir, 'logs', 'latest.log');
        // The targets of the logged clicks ("<time> click {json}" lines).
        const clicks = () =>
          (existsSync(log) ? readFileSync(log, 'utf8').split('\n') : [])
            .map((l) => l.match(/^\S+ click (\{.*\})$/))
            .filter(Boolean)
            .map((m) => JSON.parse(m[1]).target);
        await signInOffline(page);
        await page.getByTestId('version-button').click();
        const picker = page.getByTestId('version-picker');
        await picker.getByRole('button', { name: /^1\.21\.1/ }).click();
        await picker.waitFor({ state: 'detached' });
        await page.getByTestId('version-button').getByText('1.21.1', { exact: true }).waitFor();
        // A click outside any dialog, for comparison.
        await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
        await page.getByTestId('page-settings').waitFor();
        await eventually(() => {
          const targets = clicks();
          const seen = (re, what) => assert.ok(targets.some((t) => re.test(t)), `${what} among ${JSON.stringify(targets)}`);
          seen(/^button\b.* "Play Offline"$/, "the sign-in dialog's button");
          seen(/^(button\.row|span\.id)\b.* "1\.21\.1/, "the picker's row");
          seen(/^button\b.* "Settings"$/, "the top bar's entry");
        });
      });
    });
  });

  describe('navigation', () => {
    it('mouse back presses arriving as several events go back once; Alt+Arrow goes back and forward', async () => {
      await withPage({}, async ({ page }) => {
        await dialog(page).getByPlaceholder('Steve').fill('Steve');
        await dialog(page).getByRole('button', { name: 'Play Offline' }).click();
        await dialog(page).waitFor({ state: 'detached' });
        const nav = page.getByRole('navigation');
        await nav.getByRole('button', { name: 'Modules' }).click();
        await nav.getByRole('button', { name: 'Settings' }).click();
        await page.getByTestId('page-settings').waitFor();
        // One physical press of the back button: auxclick, mouseup and pointerup.
        await page.evaluate(() => {
          window.dispatchEvent(new MouseEvent('mouseup', { button: 3, bubbles: true }));
          window.dispatchEvent(new PointerEvent('pointerup', { button: 3, bubbles: true }));
          window.dispatchEvent(new MouseEvent('auxclick', { button: 3, bubbles: true }));
        });
        await page.getByTestId('page-modules').waitFor();
        await page.keyboard.press('Alt+ArrowLeft');
        await page.getByTestId('page-home').waitFor();
        await page.keyboard.press('Alt+ArrowRight');
        await page.getByTestId('page-modules').waitFor();
        // The route that is already current sends the module-list request again.
        const listed = await page.getByTestId('page-modules').getAttribute('data-list-request');
        await page.waitForTimeout(5);
        await nav.getByRole('button', { name: 'Modules' }).click();
        await page.waitForFunction((before) => document.querySelector('[data-testid=page-modules]').dataset.listRequest !== before, listed);
        // A drag whose end never arrives is cleared by the fail-safe.
        await page.evaluate(() => window.dispatchEvent(new Event('tolvex-module-drag-start')));
        await page.waitForFunction(
          () => window.__tolvexLogs().some((e) => e.action === 'module_drag.force_clear' && e.data.reason === 'failsafe_timeout'),
          null,
          { timeout: 5000 },
        );
        const actions = await page.evaluate(() => window.__tolvexLogs().map((e) => e.action));
        assert.equal(actions.filter((a) => a === 'navigation.mouse_button').length, 1);
        assert.ok(actions.includes('click') && actions.includes('key') && actions.includes('navigation.apply'));
      });
    });
  });
});

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { littleJar, startCatalogueFake } from './catalogue-fake.mjs';
import { launchBrowser, screenshotPath, signInOffline, startProbeServer, testHostPath, withSession } from './harness.mjs';
import { auditPage } from './layout-audit.mjs';
import { layer, moduleDef } from './modules-fixture.mjs';

// Every screen and dialog at the two window sizes the launcher is tried at and at the smallest,
// normal and largest interface scale, with names far longer than usual: each is photographed and
// looked over for a sideways scroll, content cut off or sticking out, a control off the window or
// under another one, and text too faint to read. One page load per size and scale walks all screens.
const skip = testHostPath() ? false : 'tolvex-test-host is not built';
const VERSION = '1.20.1';
const KEY = `tolvex-modules:v3:${VERSION}:fabric`;
const LONG = 'A module name that goes on and on '.repeat(6).trim().slice(0, 200);
const LONG_LAYER = 'Layer with a very long name that nobody would type '.repeat(4).trim().slice(0, 200);
const LONG_VERSION = '0.5.13+mc1.20.1-build.2026.12.16-fabric-beta-with-a-long-suffix';

const MODULES = [
  moduleDef('long', LONG, [layer('l0', LONG_LAYER, ['ROCKET', 'LONGMOD', 'OFFMOD']), layer('l1', 'Extras'), layer('l2', 'Shaders'), layer('l3', 'PvP'), layer('l4', 'Testing')]),
  moduleDef('perf', 'Performance 🚀', [layer('p0', 'Default', ['ROCKET'])], { enabled: false }),
  moduleDef('qol', 'Quality of life', [layer('q0', 'Default')]),
  moduleDef('none', '', [layer('n0', 'Default')], { enabled: false }),
];
const INSTALLED = [
  { id: 'ROCKET', title: '🚀 Rocket Boost ✨ 🎉', version: '1.0.0' },
  { id: 'LONGMOD', title: 'An Extraordinarily Long Mod Title That Keeps Going Well Past Any Card Width You Might Expect', version: LONG_VERSION },
];
const CATALOGUE = [
  { id: 'ROCKET', title: '🚀 Rocket Boost ✨ 🎉', versions: [{ id: 'V-R', number: '1.0.0', loaders: ['fabric'], gameVersions: [VERSION], filename: 'rocket.jar' }] },
  { id: 'LONGMOD', title: INSTALLED[1].title, versions: [{ id: 'V-L', number: LONG_VERSION, loaders: ['fabric'], gameVersions: [VERSION], filename: 'longmod.jar' }] },
  ...Array.from({ length: 8 }, (_, i) => ({ id: `FILL${i}`, title: `Filler mod ${i}`, versions: [{ id: `V-F${i}`, number: '2.0.0', loaders: ['fabric'], gameVersions: [VERSION], filename: `fill${i}.jar` }] })),
];

function writeLayer(dataDir, moduleId, layerId, mods, part = 'enabled') {
  const dir = join(dataDir, 'module_mods', VERSION, moduleId, 'layers', layerId, part);
  mkdirSync(dir, { recursive: true });
  const records = mods.map((m) => {
    const filename = `${m.id.toLowerCase()}-${m.version}.jar`;
    writeFileSync(join(dir, filename), littleJar(m.id.toLowerCase()));
    return { filename, project_id: m.id, title: m.title, author: null, icon_url: null, loader: 'fabric', loaders: ['fabric'], required_deps: [], version_id: null, version_number: m.version, date_published: null };
  });
  writeFileSync(join(dir, 'modrinth_metadata.json'), JSON.stringify(records));
}

const SIZES = [
  { width: 1100, height: 700 },
  { width: 1700, height: 940 },
];
const SCALES = [50, 100, 150];

describe('every screen at both window sizes and three interface scales', { skip }, () => {
  let browser;
  let probe;
  let catalogue;

  before(async () => {
    browser = await launchBrowser();
    probe = await startProbeServer();
    catalogue = await startCatalogueFake(CATALOGUE);
  });
  after(async () => {
    await browser?.close();
    await probe?.close();
    await catalogue?.close();
  });

  for (const size of SIZES) {
    for (const scale of SCALES) {
      it(`${size.width}×${size.height} at ${scale} %`, async () => {
        const storage = {
          'tolvex-ui-scale': String(scale),
          'tolvex-selected-version': VERSION,
          'tolvex-active-loader': 'fabric',
          [KEY]: JSON.stringify(MODULES),
        };
        await withSession(browser, { TOLVEX_MODRINTH_API_BASE: catalogue.api }, { probeUrl: probe.url, ...size, storage }, async ({ page, host }) => {
          const dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
          writeLayer(dataDir, 'long', 'l0', INSTALLED);
          writeLayer(dataDir, 'long', 'l0', [{ id: 'OFFMOD', title: 'A switched-off mod', version: '3.1.4' }], 'disabled');
          writeLayer(dataDir, 'perf', 'p0', INSTALLED.slice(0, 1));
          const problems = [];
          const shot = async (screen) => {
            // Transitions and the fonts settle before the picture and the look over the page.
            await page.evaluate(() => document.fonts.ready);
            await page.waitForTimeout(250);
            await page.screenshot({ path: screenshotPath(`layout-${screen}-${size.width}x${size.height}-${scale}`) });
            const found = await auditPage(page);
            // Ten lines per screen tell enough; a list of hundreds hides the first cause.
            for (const p of [...found.layout, ...found.contrast].slice(0, 10)) {
              problems.push(`${screen}: ${p}`);
              if (process.env.TOLVEX_LAYOUT_VERBOSE) console.log(`${size.width}x${size.height}@${scale} ${screen}: ${p}`);
            }
          };
          const escape = async (testid) => {
            await page.keyboard.press('Escape');
            await page.getByTestId(testid).waitFor({ state: 'detached' });
          };

          // The sign-in dialog an empty account store opens, on both tabs.
          const signin = page.getByTestId('signin-dialog');
          await signin.waitFor();
          await shot('signin-offline');
          await signin.getByRole('tab', { name: 'Microsoft' }).click();
          await shot('signin-microsoft');
          await signin.getByRole('tab', { name: 'Offline' }).click();
          await signInOffline(page);

          // Home, the version picker, the account switcher.
          await page.getByTestId('page-home').waitFor();
          await shot('home');
          await page.getByTestId('version-button').click();
          await page.getByTestId('version-picker').waitFor();
          await shot('version-picker');
          await escape('version-picker');
          await page.getByTestId('account-pill').click();
          await page.getByTestId('account-switcher').waitFor();
          await shot('account-switcher');
          await page.keyboard.press('Escape');
          if (await page.getByTestId('account-switcher').count()) await page.mouse.click(5, size.height - 5);
          await page.getByTestId('account-switcher').waitFor({ state: 'detached' });

          // The modules board, the editor on the Installed tab with its menus and dialogs.
          await page.getByRole('button', { name: 'Modules', exact: true }).click();
          await page.getByTestId('module-card').nth(3).waitFor();
          await shot('modules-board');
          await page.getByTestId('module-card').first().click();
          await page.getByTestId('installed-row').nth(2).waitFor();
          await shot('module-installed');
          await page.getByTitle('Change layer selection mode').click();
          await page.getByTestId('mode-menu').waitFor();
          await shot('layer-mode-menu');
          await page.getByTitle('Change layer selection mode').click();
          await page.getByTitle('Change module icon').click();
          await page.getByTestId('icon-picker').waitFor();
          await shot('icon-picker');
          await page.getByTitle('Change module icon').click();
          await page.getByTestId('icon-picker').waitFor({ state: 'detached' });
          await page.getByTestId('layer-bar').locator('[data-layer-id="l1"]').getByTitle('Remove layer').click();
          await page.getByTestId('delete-layer-dialog').waitFor();
          await shot('delete-layer-dialog');
          await escape('delete-layer-dialog');
          await page.getByTestId('installed-row').nth(1).getByTitle('Change version').click();
          await page.getByTestId('version-chooser').waitFor();
          await shot('mod-version-chooser');
          await escape('version-chooser');
          await page.getByTestId('installed-row').first().getByTitle('View mod details').click();
          await page.getByTestId('mod-details').waitFor();
          await shot('mod-details');
          await escape('mod-details');
          await page.getByTestId('installed-row').first().click();
          await page.getByTestId('selection-bar').waitFor();
          await shot('installed-selection');
          await page.getByTestId('bulk-delete').click();
          await page.getByTestId('delete-mods-dialog').waitFor();
          await shot('delete-mods-dialog');
          await escape('delete-mods-dialog');

          // An empty layer offers the clone from another module.
          await page.getByTestId('layer-bar').getByText('Extras', { exact: true }).click();
          await page.getByTestId('import-from-module').waitFor();
          await shot('installed-empty');
          await page.getByTestId('import-from-module').click();
          const clone = page.getByTestId('clone-wizard');
          await clone.getByRole('button', { name: `This version (${VERSION})` }).waitFor();
          await shot('clone-wizard-version');
          await clone.getByRole('button', { name: `This version (${VERSION})` }).click();
          await clone.getByTestId('clone-source').first().waitFor();
          await shot('clone-wizard-module');
          await escape('clone-wizard');

          // The Browse tab with its results and a mod's details.
          await page.getByTestId('tab-switch').click();
          await page.getByTestId('browse-hit').nth(5).waitFor();
          await shot('module-browse');
          await page.getByTestId('browse-hit').first().click();
          await page.getByTestId('mod-details').waitFor();
          await shot('browse-details');
          await escape('mod-details');

          // Every settings tab, and the dialogs they open.
          await page.getByRole('button', { name: 'Settings', exact: true }).click();
          await page.getByTestId('page-settings').waitFor();
          for (const tab of ['Account', 'Game', 'Interface', 'Launcher', 'Advertisements', 'Backup', 'Danger Zone', 'Bug Report']) {
            await page.getByRole('tab', { name: tab, exact: true }).click();
            await shot(`settings-${tab.toLowerCase().replace(/ /g, '-')}`);
          }
          await page.getByRole('tab', { name: 'Game', exact: true }).click();
          await page.getByRole('checkbox', { name: 'Advanced setup' }).check();
          await shot('settings-game-advanced');
          await page.getByRole('checkbox', { name: 'Advanced setup' }).uncheck();
          await page.getByRole('tab', { name: 'Backup', exact: true }).click();
          await page.getByRole('tab', { name: 'Specific version & modules' }).click();
          await page.getByRole('combobox', { name: 'Version' }).selectOption(VERSION);
          await shot('settings-backup-specific');
          await page.getByRole('button', { name: 'Import backup' }).click();
          const backupDialog = page.getByTestId('backup-import-dialog');
          await backupDialog.waitFor();
          await shot('backup-import');
          // A backup whose module names are already taken: the conflict rows with their drop-downs.
          const backupFile = join(dataDir, 'layout-backup.json');
          const incoming = (name) => ({ name, icon: 'mc:apple', color: 'violet', loader: 'fabric', layerMode: 'single', layers: [{ name: 'Default', inheritBelow: false, mods: [] }] });
          writeFileSync(backupFile, JSON.stringify({ tolvexBackupVersion: 2, versions: { [VERSION]: [incoming(LONG), incoming('Quality of life')] }, settings: { uiScale: scale, unlimitedLayers: false } }));
          await fetch(`${host.url}/__test/dialog`, { method: 'POST', body: JSON.stringify(backupFile) });
          await backupDialog.getByRole('button', { name: 'Choose file…' }).click();
          await backupDialog.getByRole('combobox').first().waitFor();
          await shot('backup-import-conflicts');
          await escape('backup-import-dialog');
          await page.getByRole('button', { name: 'Import from launcher' }).click();
          await page.getByTestId('import-wizard').waitFor();
          await page.getByTestId('launcher-vanilla').getByText('Not found automatically').waitFor();
          await shot('import-wizard');
          await escape('import-wizard');
          await page.getByRole('tab', { name: 'Danger Zone', exact: true }).click();
          await page.getByRole('button', { name: 'Reset launcher' }).click();
          await page.getByTestId('settings-dialog').waitFor();
          await shot('reset-dialog');
          await escape('settings-dialog');

          assert.deepEqual(problems, []);
        });
      });
    }
  }
});

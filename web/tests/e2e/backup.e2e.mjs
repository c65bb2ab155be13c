import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startCatalogueFake } from './catalogue-fake.mjs';
import { launchBrowser, screenshotPath, signInOffline, startProbeServer, testHostPath, withSession } from './harness.mjs';

// The settings screen's tabs, and backups end to end: export from one profile through the save
// dialog, import into a second, empty profile, which downloads the mods again from a loopback
// catalogue; a file with "../" version keys or malformed entries is refused and nothing is stored.
const skip = testHostPath() ? false : 'tolvex-test-host is not built';
const MODULES_KEY = 'tolvex-modules:v3:1.20.1:fabric';
const PROJECTS = [
  { id: 'AANobbMI', title: 'Sodium', versions: [{ id: 'sodium-v1', number: '0.5.3', loaders: ['fabric'], gameVersions: ['1.20.1'], filename: 'sodium-0.5.3.jar' }] },
  { id: 'P7b2LIST', title: 'Lithium', versions: [{ id: 'lithium-v1', number: '0.11.2', loaders: ['fabric'], gameVersions: ['1.20.1'], filename: 'lithium-0.11.2.jar' }] },
];

const filesUnder = (dir) => {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push(p);
    }
  };
  if (existsSync(dir)) walk(dir);
  return out;
};

describe('settings tabs and backups', { skip }, () => {
  let browser;
  let probe;
  let catalogue;
  let scratch;

  before(async () => {
    browser = await launchBrowser();
    probe = await startProbeServer();
    catalogue = await startCatalogueFake(PROJECTS);
    scratch = mkdtempSync(join(tmpdir(), 'tolvex-backup-e2e-'));
  });
  after(async () => {
    await browser?.close();
    await probe?.close();
    await catalogue?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const withSettings = (options, body) =>
    withSession(browser, { TOLVEX_MODRINTH_API_BASE: catalogue.api, TOLVEX_RETRY_PAUSE_MS: '10' }, { probeUrl: probe.url, ...options }, async (session) => {
      await signInOffline(session.page);
      await session.page.getByRole('button', { name: 'Settings' }).first().click();
      await session.page.getByTestId('page-settings').waitFor();
      await body(session);
    });

  const answerDialog = (host, value) => fetch(`${host.url}/__test/dialog`, { method: 'POST', body: JSON.stringify(value) });
  const invoke = (page, name, args) => page.evaluate(([n, a]) => window.__TOLVEX__.invoke(n, a), [name, args]);

  for (const size of [
    { width: 1700, height: 940 },
    { width: 1100, height: 700 },
  ]) {
    it(`every settings tab at ${size.width}×${size.height}`, async () => {
      await withSettings(size, async ({ page }) => {
        for (const [label, id] of [
          ['Account', 'account'],
          ['Game', 'game'],
          ['Interface', 'interface'],
          ['Launcher', 'launcher'],
          ['Advertisements', 'ads'],
          ['Backup', 'backup'],
          ['Danger Zone', 'danger'],
          ['Bug Report', 'support'],
        ]) {
          await page.getByRole('tab', { name: label, exact: true }).click();
          await page.getByTestId(`settings-${id}`).waitFor();
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
          assert.equal(overflow, 0, `no sideways scrolling on ${label}`);
          await page.screenshot({ path: screenshotPath(`settings-${id}-${size.width}x${size.height}`) });
        }
      });
    });
  }

  it('the Bug Report tab names the logs of this data folder', async () => {
    await withSettings({}, async ({ page, host }) => {
      await page.getByRole('tab', { name: 'Bug Report', exact: true }).click();
      const data = join(host.dataHome, 'TolvexLauncher');
      assert.equal(await page.getByTestId('logs-folder').textContent(), join(data, 'logs'));
      assert.equal(await page.getByTestId('launch-log').textContent(), join(data, 'launch_debug.log'));
      await page.getByTestId('launch-log').scrollIntoViewIfNeeded();
      await page.screenshot({ path: screenshotPath('settings-support-logs') });
    });
  });

  it('exports modules with their catalogue mods and imports them into an empty profile', async () => {
    const backupPath = join(scratch, 'my-backup.json');
    let moduleId;
    let layerIds;
    await withSettings({ storage: {} }, async ({ page, host }) => {
      // A module of two layers, its mods installed by the real core from the loopback catalogue.
      moduleId = 'custom-1';
      layerIds = ['layer-1-0', 'layer-1-1'];
      const modules = [
        {
          id: moduleId,
          name: 'Speed',
          icon: 'mc:feather',
          color: 'green',
          enabled: false,
          readonly: false,
          modProjectIds: [],
          modFilenames: [],
          layers: [
            { id: layerIds[0], name: 'Base', modProjectIds: ['AANobbMI'], modFilenames: [], inheritBelow: false },
            { id: layerIds[1], name: 'Extra', modProjectIds: ['P7b2LIST'], modFilenames: [], inheritBelow: true },
          ],
          activeLayerIndex: 0,
          layerMode: 'inherit',
        },
      ];
      await page.evaluate(([k, v]) => localStorage.setItem(k, v), [MODULES_KEY, JSON.stringify(modules)]);
      const scope = { versionId: 'sodium-v1', mcVersionId: '1.20.1', moduleId, layerId: layerIds[0], projectId: 'AANobbMI', loader: 'fabric' };
      assert.equal(await invoke(page, 'cmd_download_mod_exact', scope), 'sodium-0.5.3.jar');
      assert.equal(await invoke(page, 'cmd_download_mod_exact', { ...scope, versionId: 'lithium-v1', layerId: layerIds[1], projectId: 'P7b2LIST' }), 'lithium-0.11.2.jar');
      await invoke(page, 'cmd_toggle_mod', { versionId: '1.20.1', filename: 'lithium-0.11.2.jar', enabled: false, moduleId, layerId: layerIds[1] });

      await page.getByRole('tab', { name: 'Backup', exact: true }).click();
      await page.getByRole('tab', { name: 'Specific version & modules' }).click();
      await page.getByLabel('Version').selectOption('1.20.1');
      await page.getByLabel('Speed').waitFor();
      await answerDialog(host, backupPath);
      await page.getByRole('button', { name: 'Export backup' }).click();
      await page.getByTestId('export-status').filter({ hasText: 'Ready to export' }).waitFor();
      const state = await host.state();
      assert.equal(state.dialogs.at(-1).kind, 'save');
      assert.equal(state.dialogs.at(-1).options.defaultPath, 'tolvex-backup-1.20.1-fabric.json');
      assert.equal(state.dialogs.at(-1).options.title, 'Export backup');
    });

    const text = readFileSync(backupPath, 'utf8');
    const backup = JSON.parse(text);
    assert.deepEqual(Object.keys(backup), ['tolvexBackupVersion', 'exportedAt', 'appVersion', 'versions', 'skippedLocalMods']);
    assert.equal(backup.tolvexBackupVersion, 2);
    assert.equal(backup.appVersion, '0.0.37-preview');
    assert.ok(text.startsWith('{\n  "tolvexBackupVersion": 2,\n'), 'two-space indentation');
    assert.deepEqual(backup.versions['1.20.1'], [
      {
        name: 'Speed',
        icon: 'mc:feather',
        color: 'green',
        loader: 'fabric',
        layerMode: 'inherit',
        layers: [
          { name: 'Base', inheritBelow: false, mods: [{ projectId: 'AANobbMI', versionId: 'sodium-v1', loader: 'fabric', enabled: true }] },
          { name: 'Extra', inheritBelow: true, mods: [{ projectId: 'P7b2LIST', versionId: 'lithium-v1', loader: 'fabric', enabled: false }] },
        ],
      },
    ]);

    await withSettings({}, async ({ page, host }) => {
      await page.getByRole('tab', { name: 'Backup', exact: true }).click();
      await page.getByRole('button', { name: 'Import backup' }).click();
      const dialog = page.getByTestId('backup-import-dialog');
      await answerDialog(host, backupPath);
      await dialog.getByRole('button', { name: 'Choose file…' }).click();
      const summary = dialog.getByTestId('backup-import-summary');
      await summary.waitFor();
      assert.deepEqual((await host.state()).dialogs.at(-1), { kind: 'open', options: { title: 'Import backup', multiple: false, filters: [{ name: 'Tolvex Backup', extensions: ['json'] }] } });
      assert.match(await summary.textContent(), /Imported 1 module \(2 mods installed\)\./);
      const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), MODULES_KEY));
      assert.equal(stored.length, 1);
      assert.equal(stored[0].name, 'Speed');
      assert.equal(stored[0].enabled, false);
      assert.deepEqual(stored[0].layers.map((l) => l.modProjectIds), [['AANobbMI'], ['P7b2LIST']]);
      const dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
      const jars = filesUnder(dataDir).filter((p) => p.endsWith('.jar'));
      const enabled = jars.find((p) => p.endsWith('sodium-0.5.3.jar'));
      const disabled = jars.find((p) => p.endsWith('lithium-0.11.2.jar'));
      assert.ok(enabled && enabled.includes(stored[0].id) && enabled.includes(stored[0].layers[0].id), `sodium in the new layer: ${jars}`);
      assert.ok(disabled && disabled.includes(stored[0].layers[1].id) && /disabled/.test(disabled), `lithium switched off: ${jars}`);
      const metadata = JSON.parse(readFileSync(join(enabled, '..', 'modrinth_metadata.json'), 'utf8'));
      assert.equal(metadata[0].project_id, 'AANobbMI');
      await page.screenshot({ path: screenshotPath('settings-backup-import-done') });
      await dialog.getByRole('button', { name: 'Done' }).click();
      await dialog.waitFor({ state: 'detached' });
    });
  });

  it('"Create as new copy" gives each copy a name of its own: "(copy)", then "(copy 2)"', async () => {
    const backupPath = join(scratch, 'copy-names.json');
    const entry = { name: 'Speed', icon: 'mc:feather', color: 'green', loader: 'fabric', layerMode: 'single', layers: [{ name: 'Base', inheritBelow: false, mods: [] }] };
    writeFileSync(backupPath, JSON.stringify({ tolvexBackupVersion: 2, exportedAt: '2026-12-17T10:00:00.000Z', appVersion: 'x', versions: { '1.20.1': [entry] }, skippedLocalMods: 0 }));
    const mine = { ...entry, id: 'custom-1', enabled: false, readonly: false, modProjectIds: [], modFilenames: [], layers: [{ id: 'l0', name: 'Base', modProjectIds: [], modFilenames: [], inheritBelow: false }], activeLayerIndex: 0 };
    await withSettings({ storage: { [MODULES_KEY]: JSON.stringify([mine]) } }, async ({ page, host }) => {
      for (const want of [['Speed', 'Speed (copy)'], ['Speed', 'Speed (copy)', 'Speed (copy 2)']]) {
        await page.getByRole('tab', { name: 'Backup', exact: true }).click();
        await page.getByRole('button', { name: 'Import backup' }).click();
        const dialog = page.getByTestId('backup-import-dialog');
        await answerDialog(host, backupPath);
        await dialog.getByRole('button', { name: 'Choose file…' }).click();
        await dialog.getByText('1 module in this file share a name with one you already have.').waitFor();
        await dialog.getByRole('button', { name: 'Continue' }).click();
        await dialog.getByTestId('backup-import-summary').waitFor();
        const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), MODULES_KEY));
        assert.deepEqual(stored.map((m) => m.name), want);
        await dialog.getByRole('button', { name: 'Done' }).click();
        await dialog.waitFor({ state: 'detached' });
      }
    });
  });

  it('refuses a hostile file without storing anything', async () => {
    const hostile = join(scratch, 'hostile.json');
    writeFileSync(
      hostile,
      JSON.stringify({
        tolvexBackupVersion: 2,
        versions: {
          '../../escape': [{ name: 'X', icon: 'url:http://evil.example/a.png', layers: [] }],
          '1.20.1': [{ name: 'Y', layers: [{ name: 'L', mods: [{ projectId: 'p', versionId: 5, loader: 'fabric', enabled: true }] }] }],
        },
      }),
    );
    await withSettings({}, async ({ page, host }) => {
      await page.getByRole('tab', { name: 'Backup', exact: true }).click();
      // What the user keeps: the launcher's own diagnostics log is written on its own clock.
      const stored = () => page.evaluate(() => Object.keys(localStorage).filter((k) => k !== 'tolvex:diagnostics').sort());
      const before = await stored();
      await page.getByRole('button', { name: 'Import backup' }).click();
      const dialog = page.getByTestId('backup-import-dialog');
      await answerDialog(host, hostile);
      await dialog.getByRole('button', { name: 'Choose file…' }).click();
      const error = dialog.getByTestId('backup-import-error');
      await error.waitFor();
      assert.equal(
        (await error.locator("p").textContent()).trim(),
        'Error: This backup file is damaged: versions["1.20.1"][0].layers[0].mods[0].versionId is not a non-empty text.',
      );
      assert.deepEqual(await stored(), before, 'nothing stored');
      assert.ok(!catalogue.requests.some((r) => r.path.includes('/version/5')), 'nothing fetched');

      writeFileSync(hostile, '{"hello": "world"}');
      await dialog.getByRole('button', { name: 'Try again' }).click();
      await answerDialog(host, hostile);
      await dialog.getByRole('button', { name: 'Choose file…' }).click();
      await error.waitFor();
      assert.equal((await error.locator("p").textContent()).trim(), "Error: This doesn't look like a Tolvex backup file.");
      await dialog.getByRole('button', { name: 'Close' }).first().click();
    });
  });

  it('answers at once when the picked file is a FIFO, a device or huge', async () => {
    // A FIFO that nobody writes (a blocking read never returns), a link to an endless device and a
    // sparse file of 6 GiB: each ends in the error state, and the window keeps answering.
    const fifo = join(scratch, 'pipe.json');
    const zero = join(scratch, 'zero.json');
    const huge = join(scratch, 'huge.json');
    execFileSync('mkfifo', [fifo]);
    symlinkSync('/dev/zero', zero);
    writeFileSync(huge, '');
    truncateSync(huge, 6 * 1024 ** 3);
    await withSettings({}, async ({ page, host }) => {
      await page.getByRole('tab', { name: 'Backup', exact: true }).click();
      await page.getByRole('button', { name: 'Import backup' }).click();
      const dialog = page.getByTestId('backup-import-dialog');
      const error = dialog.getByTestId('backup-import-error');
      for (const [file, text] of [
        [fifo, 'Not a regular file'],
        [zero, 'Not a regular file'],
        [huge, 'File is larger than the 67108864 bytes allowed for it'],
      ]) {
        await answerDialog(host, file);
        await dialog.getByRole('button', { name: 'Choose file…' }).click();
        await error.waitFor();
        assert.equal((await error.locator('p').textContent()).trim(), text, file);
        assert.equal(typeof (await invoke(page, 'cmd_get_active_loader', {})), 'string', 'the window still answers');
        await page.screenshot({ path: screenshotPath('backup-import-odd-file') });
        await dialog.getByRole('button', { name: 'Try again' }).click();
      }
      await dialog.getByRole('button', { name: 'Close' }).first().click();
    });
  });
});

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, launchBrowser, repoRoot, screenshotPath, signInOffline, startProbeServer, testHostPath, withSession } from './harness.mjs';
import { littleJar, startCatalogueFake } from './catalogue-fake.mjs';

// The quick-join panel and the import wizard against the real core: a game folder with servers.dat
// and saves, a real status server on loopback (minecraft-protocol) for the pings, and a pretend
// other launcher's folder imported end to end.
const require = createRequire(import.meta.url);
const mc = require('minecraft-protocol');
const nbt = require('prismarine-nbt');

const skip = testHostPath() ? false : 'tolvex-test-host is not built';
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const LEVEL_1_20_1 = join(repoRoot, 'tests/data/nbt/level-1.20.1-server.dat');
const LEVEL_1_8 = join(repoRoot, 'tests/data/nbt/level-1.8-server.dat');
const HOSTILE = '<img src=x onerror="window.__owned=1">Evil SMP';

function writeServersDat(path, servers) {
  const list = nbt.list(nbt.comp(servers.map((s) => ({ name: nbt.string(s.name), ip: nbt.string(s.ip) }))));
  writeFileSync(path, nbt.writeUncompressed(nbt.comp({ servers: list }, ''), 'big'));
}

function putWorld(saves, name, levelDat) {
  mkdirSync(join(saves, name), { recursive: true });
  copyFileSync(levelDat, join(saves, name, 'level.dat'));
}

async function startStatusServer() {
  const server = mc.createServer({ 'online-mode': false, host: '127.0.0.1', port: 0, version: '1.20.4', motd: 'Loopback', favicon: PNG });
  let pings = 0;
  server.on('connection', () => pings++);
  await new Promise((ok) => server.on('listening', ok));
  return { address: `127.0.0.1:${server.socketServer.address().port}`, pings: () => pings, close: () => server.close() };
}

async function dataDir(host) {
  return (await fetch(`${host.url}/__test/data-dir`)).json();
}

function findFiles(dir, name, out = []) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) findFiles(p, name, out);
    else if (e.name === name) out.push(p);
  }
  return out;
}

const SIZES = [
  { width: 1700, height: 940 },
  { width: 1100, height: 700 },
];

/**
 * A pretend launcher's game folder (`src`, to fill) in a roaming folder the host looks into, and the
 * catalogue fake, which knows Sodium; `hostEnv` points the host at both.
 */
async function pretendLauncher(probeUrl) {
  const roaming = mkdtempSync(join(tmpdir(), 'tolvex-import-src-'));
  const catalogue = await startCatalogueFake([
    { id: 'AANobbMI', title: 'Sodium', versions: [{ id: 'v-sodium', number: '0.5.8', loaders: ['fabric'], gameVersions: ['1.20.1'], filename: 'sodium-fabric.jar' }] },
  ]);
  const src = join(roaming, '.minecraft');
  mkdirSync(join(src, 'mods'), { recursive: true });
  return {
    roaming,
    src,
    hostEnv: {
      TOLVEX_CONNECTIVITY_CHECK_URL: `${probeUrl}/generate_204`,
      TOLVEX_IMPORT_ROAMING_DIR: roaming,
      TOLVEX_IMPORT_PROFILE_DIR: join(roaming, 'none'),
      TOLVEX_MODRINTH_API_BASE: catalogue.api,
    },
    async close() {
      await catalogue.close();
      rmSync(roaming, { recursive: true, force: true });
    },
  };
}

/** Opens the import wizard from Settings → Backup. */
async function openImportWizard(page) {
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('tab', { name: 'Backup', exact: true }).click();
  await page.getByRole('button', { name: 'Import from launcher' }).click();
  return page.getByRole('dialog', { name: 'Import from another launcher' });
}

describe('quick join and the import wizard', { skip }, () => {
  let browser;
  let probe;
  let status;

  before(async () => {
    browser = await launchBrowser();
    probe = await startProbeServer();
    status = await startStatusServer();
  });
  after(async () => {
    await browser?.close();
    await probe?.close();
    status?.close();
  });

  for (const size of SIZES) {
    it(`lists, pings, warns and pins at ${size.width}×${size.height}`, async () => {
      const hostEnv = { TOLVEX_CONNECTIVITY_CHECK_URL: `${probe.url}/generate_204` };
      const storage = {
        'tolvex-selected-version': '1.20.1',
        'tolvex-active-loader': 'fabric',
        // Entries of items that are no longer listed: they must be pruned.
        'tolvex-qj-icons:v1': JSON.stringify({ 'server:gone.example': PNG }),
        'tolvex-qj-server-versions:v1': JSON.stringify({ 'server:gone.example': '1.8' }),
        'tolvex-qj-ping:v1': JSON.stringify({ 'gone.example': 1 }),
      };
      await withSession(browser, hostEnv, { ...size, probeUrl: probe.url, storage }, async ({ page, host }) => {
        const game = join(await dataDir(host), 'minecraft');
        mkdirSync(join(game, 'saves'), { recursive: true });
        writeServersDat(join(game, 'servers.dat'), [
          { name: 'Loopback SMP', ip: status.address },
          { name: 'Down server', ip: '127.0.0.1:9' },
          { name: HOSTILE, ip: '127.0.0.1:7' },
        ]);
        putWorld(join(game, 'saves'), 'World One', LEVEL_1_20_1);
        await page.reload();
        await signInOffline(page);

        const servers = page.getByRole('region', { name: 'Quick Join Servers' });
        const worlds = page.getByRole('region', { name: 'Quick Join Worlds' });
        await servers.getByText('Loopback SMP').waitFor();
        // A world shows the level name its level.dat carries ("world" in the sample) and its version.
        await worlds.getByTestId('quickjoin-item').filter({ hasText: '1.20.1' }).waitFor();

        // The status server's icon and version arrive through the pings.
        const smp = servers.getByTestId('quickjoin-item').filter({ hasText: 'Loopback SMP' });
        await smp.locator('img').waitFor({ timeout: 10_000 });
        assert.equal(await smp.locator('img').getAttribute('src'), PNG);
        await smp.getByText('1.20.4').waitFor();
        assert.ok(status.pings() >= 1);

        // A server-supplied name is text, never markup.
        const evil = servers.getByTestId('quickjoin-item').filter({ hasText: 'Evil SMP' });
        assert.equal(await evil.locator('.name').textContent(), HOSTILE);
        assert.equal(await page.evaluate(() => window.__owned ?? null), null);
        assert.equal(await page.locator('img[src="x"]').count(), 0);

        // The caches hold only what the list holds.
        const caches = await page.evaluate(() => ({
          icons: JSON.parse(localStorage.getItem('tolvex-qj-icons:v1') ?? '{}'),
          versions: JSON.parse(localStorage.getItem('tolvex-qj-server-versions:v1') ?? '{}'),
          pings: JSON.parse(localStorage.getItem('tolvex-qj-ping:v1') ?? '{}'),
        }));
        assert.equal(caches.icons['server:gone.example'], undefined);
        assert.equal(caches.versions['server:gone.example'], undefined);
        assert.equal(caches.pings['gone.example'], undefined);
        assert.ok(Object.values(caches.icons).includes(PNG));

        await page.screenshot({ path: screenshotPath(`quickjoin-panel-${size.width}x${size.height}`) });

        // 1.20.4 on the server while 1.20.1 is selected: the mismatch warning; Cancel launches nothing.
        await smp.getByTitle('Connect to Loopback SMP').click();
        const warning = page.getByRole('dialog', { name: 'Version mismatch warning' });
        await warning.getByText('Version mismatch').waitFor();
        await warning.getByText('reports Minecraft 1.20.4, but you are launching 1.20.1.').waitFor();
        await page.screenshot({ path: screenshotPath(`quickjoin-warning-${size.width}x${size.height}`) });
        await warning.getByRole('button', { name: 'Cancel' }).click();
        await warning.waitFor({ state: 'detached' });

        // No version at all: "Unknown version"; "Don't show again" makes the next click launch directly.
        const down = servers.getByTestId('quickjoin-item').filter({ hasText: 'Down server' });
        await down.getByTitle('Connect to Down server').click();
        await warning.getByText('Unknown version').waitFor();
        await warning.getByLabel("Don't show again for this server").check();
        await warning.getByRole('button', { name: 'Launch anyway' }).click();
        // The launch guard passes and the launch runs; here it stops at the install, whose version
        // list is a closed loopback port, so it fails at once. What is waited for is the failure the
        // card keeps, not the toast: a toast goes after a few seconds (or with an earlier toast's
        // timer), and a loaded machine can pass that before the wait starts.
        await page.getByTestId('install-error').filter({ hasText: /^Install failed: / }).waitFor();
        const suppressed = await page.evaluate(() => JSON.parse(localStorage.getItem('tolvex-qj-suppress:v1') ?? '[]'));
        assert.equal(suppressed.length, 1);
        assert.match(suppressed[0], /^server:/);

        // Pinning puts an item first in its section.
        await down.getByRole('button', { name: 'Pin' }).click();
        await assert.doesNotReject(servers.getByTestId('quickjoin-item').first().filter({ hasText: 'Down server' }).waitFor());
        const pinned = await page.evaluate(() => JSON.parse(localStorage.getItem('tolvex-quickjoin-pinned') ?? '[]'));
        assert.deepEqual(pinned, suppressed);

        // A second pin goes first; dragging it past the other one puts it back behind.
        await smp.getByRole('button', { name: 'Pin' }).click();
        await servers.getByTestId('quickjoin-item').first().filter({ hasText: 'Loopback SMP' }).waitFor();
        await smp.scrollIntoViewIfNeeded();
        const from = await smp.getByTitle('Connect to Loopback SMP').boundingBox();
        const to = await down.getByTitle('Connect to Down server').boundingBox();
        await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
        await page.mouse.down();
        for (let i = 1; i <= 10; i++)
          await page.mouse.move(from.x + from.width / 2 + ((to.x + to.width - from.x - from.width / 2) * i) / 10, from.y + from.height / 2);
        await servers.getByTestId('drop-slot').waitFor();
        await page.mouse.up();
        await servers.getByTestId('quickjoin-item').first().filter({ hasText: 'Down server' }).waitFor();
        const reordered = await page.evaluate(() => JSON.parse(localStorage.getItem('tolvex-quickjoin-pinned') ?? '[]'));
        assert.equal(reordered.length, 2);
        assert.deepEqual(reordered[0], suppressed[0]);

        // An unpinned item dragged across the strip still launches on release.
        await page.getByTestId('toast').waitFor({ state: 'detached', timeout: 15_000 });
        // The launch guard's spacing since the last launch.
        await page.waitForTimeout(3100);
        await worlds.getByTestId('quickjoin-item').first().scrollIntoViewIfNeeded();
        const w = await worlds.getByTestId('quickjoin-item').first().boundingBox();
        await page.mouse.move(w.x + w.width / 2, w.y + w.height / 2);
        await page.mouse.down();
        await page.mouse.move(w.x + w.width / 2 + 300, w.y + w.height / 2, { steps: 5 });
        await page.mouse.up();
        await page.getByTestId('toast').waitFor();
        // As before, the launch stops at the version's install.
        assert.match(await page.getByTestId('toast').textContent(), /^Install failed: /);

        // 1.19.4 hides the worlds; 1.5.2 hides the servers too, and with them the whole panel.
        await page.evaluate(() => localStorage.setItem('tolvex-selected-version', '1.19.4'));
        await page.reload();
        await servers.getByText('Loopback SMP').waitFor();
        assert.equal(await worlds.count(), 0);
      });
    });
  }

  // The panel asks for the list every 5 s with the token of the one it holds: while nothing moved
  // the core answers "unchanged" (no list), and a world whose level.dat changes reaches the page.
  it('polls with the list token and takes in only a change', async () => {
    const hostEnv = { TOLVEX_CONNECTIVITY_CHECK_URL: `${probe.url}/generate_204` };
    const storage = { 'tolvex-selected-version': '1.20.1', 'tolvex-active-loader': 'fabric' };
    await withSession(browser, hostEnv, { ...SIZES[0], probeUrl: probe.url, storage }, async ({ page, host }) => {
      const game = join(await dataDir(host), 'minecraft');
      mkdirSync(join(game, 'saves'), { recursive: true });
      writeServersDat(join(game, 'servers.dat'), [{ name: 'Down server', ip: '127.0.0.1:9' }]);
      putWorld(join(game, 'saves'), 'World One', LEVEL_1_20_1);
      const polls = [];
      page.on('response', async (response) => {
        if (!response.url().endsWith('/invoke/cmd_get_quickjoin_items')) return;
        const since = JSON.parse(response.request().postData() ?? '{}').since;
        const answer = (await response.json().catch(() => ({}))).ok;
        polls.push({ since, answer });
      });
      await page.reload();
      await signInOffline(page);
      const worlds = page.getByRole('region', { name: 'Quick Join Worlds' });
      await worlds.getByTestId('quickjoin-item').filter({ hasText: '1.20.1' }).waitFor();
      const unchanged = () => polls.find((p) => p.answer?.unchanged === true);
      await eventually(() => assert.ok(unchanged(), JSON.stringify(polls.map((p) => p.since))));
      const first = polls.find((p) => p.answer?.unchanged === false);
      assert.equal(first.since, '');
      assert.equal(first.answer.items.length, 2);
      assert.equal(unchanged().since, first.answer.token);
      assert.equal(unchanged().answer.items, null);

      // A 1.8 level.dat names no version: the world's tag goes.
      copyFileSync(LEVEL_1_8, join(game, 'saves', 'World One', 'level.dat'));
      await worlds.getByTestId('quickjoin-item').filter({ hasText: '1.20.1' }).waitFor({ state: 'detached', timeout: 60_000 });
      assert.equal(await worlds.getByTestId('quickjoin-item').count(), 1);
      const changed = polls.filter((p) => p.answer?.unchanged === false).at(-1);
      assert.equal(changed.since, first.answer.token);
      assert.notEqual(changed.answer.token, first.answer.token);
      assert.equal(await page.getByRole('region', { name: 'Quick Join Servers' }).getByText('Down server').count(), 1);
    });
  });

  it('a Forge-only jar imported into a Fabric module is said not to load, and left unticked', async () => {
    const launcher = await pretendLauncher(probe.url);
    try {
      const mods = join(launcher.src, 'mods');
      writeFileSync(join(mods, 'sodium.jar'), littleJar('aanobbmi'));
      // Neither is in the catalogue: one is a Fabric mod, the other only a Forge one.
      writeFileSync(join(mods, 'homemade.jar'), littleJar('homemade'));
      writeFileSync(join(mods, 'oldore-forge.jar'), littleJar('oldore', { forge: true }));
      const storage = { 'tolvex-selected-version': '1.20.1', 'tolvex-active-loader': 'fabric' };
      await withSession(browser, launcher.hostEnv, { probeUrl: probe.url, storage }, async ({ page }) => {
        await signInOffline(page);
        const wizard = await openImportWizard(page);
        await wizard.getByTestId('launcher-vanilla').getByRole('button', { name: /Vanilla Launcher/ }).click();
        await wizard.getByRole('button', { name: 'Continue' }).click();
        await wizard.getByLabel('Mods', { exact: true }).check();
        await wizard.getByRole('button', { name: 'Start import' }).click();
        await wizard.getByText('3 mod files found.', { exact: false }).waitFor({ timeout: 15_000 });
        // Sodium set the target: Fabric.
        await wizard.getByTestId('mods-target').getByText('Importing into Fabric').waitFor();

        const row = (file) => wizard.getByTestId('mod-row').filter({ hasText: file });
        const forgeRow = row('oldore-forge.jar');
        assert.equal(
          (await forgeRow.locator('.muted').textContent()).trim(),
          'Not found on Modrinth, and made for Forge — it will not load with Fabric',
        );
        assert.equal(await forgeRow.getByRole('checkbox').isChecked(), false, 'the Forge jar is not ticked at first');
        assert.match(await forgeRow.getAttribute('class'), /\bconflict\b/);
        assert.equal((await row('homemade.jar').locator('.muted').textContent()).trim(), 'Not found on Modrinth — will import as a local file');
        assert.equal(await row('homemade.jar').getByRole('checkbox').isChecked(), true);
        await wizard.getByRole('button', { name: 'Import 2 mods' }).waitFor();
        await page.screenshot({ path: screenshotPath('import-mods-forge-jar-1700x940') });

        // For Forge the same jar is an ordinary local file.
        await wizard.getByRole('button', { name: 'Not right? Change' }).click();
        await wizard.getByRole('button', { name: 'Forge', exact: true }).click();
        assert.equal((await forgeRow.locator('.muted').textContent()).trim(), 'Not found on Modrinth — will import as a local file');
        assert.equal(
          (await row('homemade.jar').locator('.muted').textContent()).trim(),
          'Not found on Modrinth, and made for Fabric — it will not load with Forge',
        );
      });
    } finally {
      await launcher.close();
    }
  });

  it('imports a pretend launcher folder end to end', async () => {
    const launcher = await pretendLauncher(probe.url);
    const { roaming, src } = launcher;
    try {
      mkdirSync(join(src, 'saves'), { recursive: true });
      mkdirSync(join(src, 'resourcepacks'), { recursive: true });
      writeFileSync(join(src, 'options.txt'), 'fov:0.25\nlang:en_gb\n');
      putWorld(join(src, 'saves'), 'Imported World', LEVEL_1_20_1);
      putWorld(join(src, 'saves'), 'World One', LEVEL_1_8);
      writeServersDat(join(src, 'servers.dat'), [{ name: 'Imported SMP', ip: '127.0.0.1:9' }]);
      writeFileSync(join(src, 'resourcepacks', 'Faithful.zip'), Buffer.alloc(3000, 7));
      writeFileSync(join(src, 'mods', 'sodium.jar'), littleJar('aanobbmi'));
      writeFileSync(join(src, 'mods', 'homemade.jar'), littleJar('homemade'));

      const storage = { 'tolvex-selected-version': '1.20.1', 'tolvex-active-loader': 'fabric' };
      await withSession(browser, launcher.hostEnv, { probeUrl: probe.url, storage }, async ({ page, host }) => {
        const game = join(await dataDir(host), 'minecraft');
        putWorld(join(game, 'saves'), 'World One', LEVEL_1_20_1);
        await page.reload();
        await signInOffline(page);
        await page.getByRole('region', { name: 'Quick Join Worlds' }).getByTestId('quickjoin-item').first().waitFor();

        const wizard = await openImportWizard(page);
        await wizard.getByTestId('launcher-vanilla').getByText('Found').waitFor();
        await wizard.getByTestId('launcher-lunar').getByText('Not found automatically').waitFor();
        await wizard.getByTestId('launcher-vanilla').getByRole('button', { name: /Vanilla Launcher/ }).click();
        await page.screenshot({ path: screenshotPath('import-source-1700x940') });

        // A hand-picked folder that does not exist: the core's message, and the choice stays.
        await fetch(`${host.url}/__test/dialog`, { method: 'POST', body: JSON.stringify(join(roaming, 'missing')) });
        await wizard.getByTestId('launcher-dawn').getByRole('button', { name: 'Browse folder manually…' }).click();
        await wizard.getByTestId('browse-error').getByText("That folder doesn't exist.").waitFor();
        assert.deepEqual((await host.state()).dialogs.at(-1).options, { directory: true, multiple: false, title: 'Import from another launcher' });

        await wizard.getByRole('button', { name: 'Continue' }).click();
        await wizard.getByText('Importing from Vanilla Launcher. Pick what to bring over.').waitFor();
        for (const name of ['Worlds', 'Saved servers', 'Settings (options.txt)', 'Resource packs', 'Mods'])
          await wizard.getByLabel(name, { exact: true }).check();
        assert.equal(await wizard.getByLabel('Shader packs', { exact: true }).count(), 0);
        await wizard.getByRole('button', { name: 'Start import' }).click();

        // Worlds first: the existing one starts on "Skip"; it is overwritten here.
        await wizard.getByTestId('review-hint').getByText(/^Worlds — 2 found, .* total\. Items already in Tolvex are flagged/).waitFor();
        const existing = wizard.getByTestId('plan-row').filter({ hasText: 'Already exists in Tolvex' });
        assert.equal(await existing.locator('select').inputValue(), 'skip');
        await existing.locator('select').selectOption('overwrite');
        await page.screenshot({ path: screenshotPath('import-review-1700x940') });
        await wizard.getByRole('button', { name: 'Continue' }).click();

        await wizard.getByTestId('review-hint').getByText(/^Saved servers — 1 found/).waitFor();
        await wizard.getByRole('button', { name: 'Continue' }).click();
        await wizard.getByTestId('review-hint').getByText('Resource packs — 1 found, 2.9 KB total.').waitFor();
        await wizard.getByRole('button', { name: 'Continue' }).click();

        // Options go over without a question, then the mods review with what the catalogue detected.
        await wizard.getByText('2 mod files found.', { exact: false }).waitFor({ timeout: 15_000 });
        await wizard.getByTestId('mods-target').getByText('1.20.1').waitFor();
        await wizard.getByText('Not found on Modrinth — will import as a local file').waitFor();
        assert.equal(await wizard.getByTestId('module-name').inputValue(), 'Imported from Vanilla Launcher');
        await page.screenshot({ path: screenshotPath('import-mods-1700x940') });
        await wizard.getByRole('button', { name: 'Import 2 mods' }).click();

        const summary = wizard.getByTestId('import-summary');
        await summary.getByText('Import finished.').waitFor({ timeout: 15_000 });
        const lines = await summary.locator('.line').allTextContents();
        assert.deepEqual(lines, ['Worlds: 2', 'Saved servers: 1', 'Resource packs: 1', 'Settings (options.txt): 1', 'Mods: 2']);
        await page.screenshot({ path: screenshotPath('import-summary-1700x940') });
        await wizard.getByRole('button', { name: 'Done' }).click();
        await wizard.waitFor({ state: 'detached' });

        // The files, on disk.
        assert.ok(existsSync(join(game, 'saves', 'Imported World', 'level.dat')));
        assert.deepEqual(readFileSync(join(game, 'saves', 'World One', 'level.dat')), readFileSync(LEVEL_1_8));
        assert.match(readFileSync(join(game, 'options.txt'), 'utf8'), /fov:0\.25/);
        assert.equal(readFileSync(join(game, 'resourcepacks', 'Faithful.zip')).length, 3000);
        assert.ok(readFileSync(join(game, 'servers.dat')).includes(Buffer.from('Imported SMP')));
        const data = await dataDir(host);
        const [sodium] = findFiles(data, 'sodium.jar');
        const [homemade] = findFiles(data, 'homemade.jar');
        assert.ok(sodium && homemade, 'both jars copied into the new layer');
        assert.deepEqual(readFileSync(sodium), littleJar('aanobbmi'));
        const metadata = findFiles(join(sodium, '..'), 'modrinth_metadata.json');
        assert.ok(metadata.length === 1 && readFileSync(metadata[0], 'utf8').includes('AANobbMI'));

        // The new module: disabled, one layer "Default", Sodium by project, the other by file.
        const stored = await page.evaluate(() =>
          Object.keys(localStorage)
            .filter((k) => k.startsWith('tolvex-modules:v3:'))
            .flatMap((k) => JSON.parse(localStorage.getItem(k) ?? '[]')),
        );
        const m = stored.find((x) => x.name === 'Imported from Vanilla Launcher');
        assert.ok(m, 'module stored');
        assert.equal(m.enabled, false);
        assert.equal(m.layers.length, 1);
        assert.equal(m.layers[0].name, 'Default');
        assert.deepEqual(m.layers[0].modProjectIds, ['AANobbMI']);
        assert.deepEqual(m.layers[0].modFilenames, ['homemade.jar']);

        // Back home, the quick-join list was fetched again and shows the imported server.
        await page.getByRole('button', { name: 'Dashboard' }).first().click();
        await page.getByRole('region', { name: 'Quick Join Servers' }).getByText('Imported SMP').waitFor();
      });
    } finally {
      await launcher.close();
    }
  });
});

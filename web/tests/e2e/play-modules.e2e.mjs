import { createHash } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { startCatalogueFake, writeLayerFolder } from './catalogue-fake.mjs';
import { layer as layerDef, moduleDef } from './modules-fixture.mjs';
import { eventually, jarsIn, launchBrowser, openPage, repoRoot, screenshotPath, signInOffline, startProbeServer, startTestHost, testHostPath, withSession } from './harness.mjs';

// Play with modules against the real core: a module made on the modules screen with two mods
// from a loopback catalogue, switched on from the dashboard, and the stand-in game (a tiny Java
// program in place of the client) started with Fabric by the machine's Java. What reaches the
// game's mods folder, the duplicate question, a crash shown while it happens, and a game that ends
// at once.
const STANDIN_JAR = join(repoRoot, 'build/tests/standin_game/standin-game.jar');
const skip = !testHostPath() ? 'tolvex-test-host is not built' : !existsSync(STANDIN_JAR) ? 'the stand-in game is not built' : false;
const VERSION = '1.21.1';
const KEY = `tolvex-modules:v3:${VERSION}:fabric`;
const FABRIC_API = 'P7dR8mSH';
const CLOSED = 'http://127.0.0.1:9';

const version = (id, { deps = [], stem = id.toLowerCase(), number = '1.0.0' } = {}) => ({
  id: `V-${id}`,
  number,
  loaders: ['fabric'],
  gameVersions: [VERSION],
  filename: `${stem}-${number}.jar`,
  deps,
});
const PROJECTS = [
  { id: 'SODIUMX', title: 'Sodium', versions: [version('SODIUMX')] },
  { id: 'LITHIUMX', title: 'Lithium', versions: [version('LITHIUMX', { deps: [FABRIC_API] })] },
  { id: FABRIC_API, title: 'Fabric API', versions: [{ ...version(FABRIC_API, { stem: 'fabapi' }), gameVersions: [VERSION, '1.20.1'] }] },
  // A mod that needs a project with a build for another game version only.
  { id: 'NEEDSOLD', title: 'Old Friend', versions: [version('NEEDSOLD', { deps: ['OLDONLY'] })] },
  { id: 'OLDONLY', title: 'Old Only', versions: [{ ...version('OLDONLY'), gameVersions: ['1.20.1'] }] },
];
const QUEUE_KEY = 'tolvex:install-queue:v2';
const REMAINING_KEY = 'tolvex:install-queue-remaining';

/**
 * The version manifest (the real sample) and the loader service: Fabric's loader list, a profile
 * whose main class is the stand-in's (with the Java options of `state.jvm`), and the loader library.
 */
async function startGameServices() {
  // The sample's version documents are on Mojang's host: an install that asks for one asks a closed
  // loopback port instead.
  const manifest = readFileSync(join(repoRoot, 'tests/data/mojang/version_manifest_v2.json'), 'utf8').replaceAll('https://piston-meta.mojang.com', CLOSED);
  // `noProfile`: the loader service answers 404 for the profile (a launch that fails on a refusal).
  const state = { jvm: [], noProfile: false };
  const server = createServer((req, res) => {
    req.resume();
    const path = new URL(req.url, 'http://x').pathname;
    const json = (body) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    };
    if (path === '/manifest.json') return json(manifest);
    if (path === '/v2/versions/loader') return json([{ version: '0.15.11', stable: true }]);
    if (path === `/v2/versions/loader/${VERSION}/0.15.11/profile/json` && !state.noProfile)
      return json({ id: `fabric-loader-0.15.11-${VERSION}`, mainClass: 'StandinGame', arguments: { game: [], jvm: state.jvm }, libraries: [{ name: 'net.fabricmc:fabric-loader:0.15.11' }] });
    if (path === '/fabric-maven/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar') {
      // An empty archive: the launch puts on the class path only files that open as one.
      res.writeHead(200, { 'Content-Type': 'application/java-archive' });
      return res.end(Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), Buffer.alloc(18)]));
    }
    res.writeHead(404);
    res.end('not here');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    state,
    env: {
      TOLVEX_VERSION_MANIFEST_URL: `${base}/manifest.json`,
      TOLVEX_FABRIC_META_BASE: base,
      TOLVEX_FABRIC_MAVEN_REPOSITORY: `${base}/fabric-maven`,
    },
    close: () => new Promise((ok) => server.close(ok)),
  };
}

/** An installed 1.21.1 whose client jar is the stand-in, started by the machine's Java 17. */
function installStandinVersion(dataDir) {
  const dir = join(dataDir, 'minecraft', 'versions', VERSION);
  mkdirSync(dir, { recursive: true });
  const doc = JSON.parse(readFileSync(join(repoRoot, 'tests/data/mojang/versions/1.21.1.json'), 'utf8'));
  const jar = readFileSync(STANDIN_JAR);
  doc.libraries = [];
  delete doc.logging;
  doc.mainClass = 'StandinGame';
  doc.javaVersion = { component: 'java-runtime-gamma', majorVersion: 17 };
  doc.downloads.client = { ...doc.downloads.client, sha1: createHash('sha1').update(jar).digest('hex'), size: jar.length, url: `${CLOSED}/client.jar` };
  doc.arguments.game.push('--standin-report', '${game_directory}/standin-report.txt');
  writeFileSync(join(dir, `${VERSION}.json`), JSON.stringify(doc));
  writeFileSync(join(dir, `${VERSION}.jar`), jar);
}




describe('play with modules', { skip }, () => {
  let browser;
  let probe;
  let catalogue;
  let services;

  before(async () => {
    browser = await launchBrowser();
    probe = await startProbeServer();
    catalogue = await startCatalogueFake(PROJECTS);
    services = await startGameServices();
  });
  after(async () => {
    await browser?.close();
    await probe?.close();
    await catalogue?.close();
    await services?.close();
  });

  /**
   * A test host with the stand-in version installed, `prepare(dataDir)` run before the page opens,
   * and a signed-in page on the dashboard. The game is released (and followed to its end) after.
   */
  async function withGame({ size = { width: 1700, height: 940 }, storage = {}, control = 'wait', prepare } = {}, body) {
    services.state.jvm = [];
    services.state.noProfile = false;
    let dataDir;
    let game;
    await withSession(
      browser,
      {
        ...services.env,
        TOLVEX_MODRINTH_API_BASE: catalogue.api,
        TOLVEX_CONNECTIVITY_CHECK_URL: `${probe.url}/generate_204`,
        TOLVEX_ASSET_BASE_URL: CLOSED,
        TOLVEX_JAVA_RUNTIME_INDEX_URL: `${CLOSED}/all.json`,
        TOLVEX_RETRY_PAUSE_MS: '10',
      },
      {
        probeUrl: probe.url,
        ...size,
        storage: { 'tolvex-selected-version': VERSION, 'tolvex-active-loader': 'fabric', ...storage },
        prepare: async (host) => {
          dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
          game = join(dataDir, 'minecraft');
          installStandinVersion(dataDir);
          writeFileSync(join(game, 'standin-control.txt'), `${control}\n`);
          prepare?.(dataDir);
        },
      },
      async (session) => {
        try {
          await signInOffline(session.page);
          await session.page.getByTestId('version-button').getByText(VERSION, { exact: true }).waitFor();
          await body({ ...session, dataDir, game });
        } finally {
          writeFileSync(join(game, 'standin-release'), '');
          // The game's start wrapper removes its script last, after the exit file: until then it
          // still writes into the data folder the host's stop removes.
          const wrappers = () => readdirSync(dataDir).filter((n) => /^launch-minecraft-.*\.(sh|ps1)$/.test(n));
          await eventually(() => assert.deepEqual(wrappers(), [], 'the game and its start wrapper have ended'), 60_000);
        }
      },
    );
  }

  const playButton = (page) => page.getByTestId('play-area').getByRole('button', { name: 'Play', exact: true });
  const chip = (page, name) => page.getByTestId('module-chip').filter({ hasText: name });
  const reportOf = (game) => join(game, 'standin-report.txt');
  const gameStarted = (game) => eventually(() => assert.ok(existsSync(reportOf(game)), 'the stand-in game has started'), 30_000);
  // Presses Play until the launch guard lets it through (`launched` resolves): while its spacing
  // since the last launch lasts it says to wait, and Play is pressed again once that toast has gone.
  // A few presses always pass a spacing of 3 s, however slowly the machine answers.
  const playPastTheSpacing = async (page, launched) => {
    const spacing = page.getByTestId('toast').filter({ hasText: 'Wait a moment before launching again' });
    for (let press = 0; press < 5; press++) {
      await playButton(page).click();
      if (await Promise.race([launched().then(() => true), spacing.waitFor({ timeout: 30_000 }).then(() => false)])) return;
      await spacing.waitFor({ state: 'hidden' });
    }
    assert.fail('Play still waits for the launch spacing after five presses');
  };

  it('a module made on the modules screen, switched on from the dashboard, reaches the game with exactly its mods', async () => {
    await withGame({}, async ({ page, dataDir, game }) => {
      // The dashboard before any module: the empty text, and "Create module" opens the new module.
      const chips = page.getByTestId('module-chips');
      await chips.getByText(`No Fabric modules for ${VERSION} yet.`).waitFor();
      await chips.getByRole('button', { name: 'Create module' }).click();
      const title = page.getByRole('textbox', { name: 'Module title' });
      await title.waitFor();
      await title.fill('Speed');
      await title.press('Enter');
      const [created] = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);
      assert.equal(created.name, 'Speed');
      assert.equal(created.enabled, false);

      // Two mods into it through the queue (Lithium brings Fabric API along).
      const search = page.getByRole('textbox', { name: 'Search Modrinth' });
      for (const query of ['sodium', 'lithium']) {
        await search.fill(query);
        // The answer to this query (one hit), not the popular list shown before it.
        await eventually(async () => assert.equal(await page.getByTestId('browse-hit').count(), 1));
        await page.getByTestId('browse-hit').filter({ hasText: query === 'sodium' ? 'Sodium' : 'Lithium' }).waitFor();
        await search.press('Enter');
        await page.getByTestId('browse-hit').first().getByRole('button', { name: 'Installed' }).waitFor({ timeout: 20_000 });
      }
      const layerFolder = join(dataDir, 'module_mods', VERSION, created.id, 'layers', created.layers[0].id, 'enabled');
      await eventually(async () => {
        assert.deepEqual(jarsIn(layerFolder).filter((f) => !f.startsWith('tolvex-companion')), ['fabapi-1.0.0.jar', 'lithiumx-1.0.0.jar', 'sodiumx-1.0.0.jar']);
        assert.equal(await page.evaluate(() => localStorage.getItem('tolvex:install-queue-remaining')), '0');
      });

      // Switched on from the dashboard.
      await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
      const speed = chip(page, 'Speed');
      await speed.waitFor();
      assert.equal(await speed.getAttribute('aria-checked'), 'false');
      await speed.click();
      assert.equal(await speed.getAttribute('aria-checked'), 'true');
      const [stored] = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);
      assert.equal(stored.enabled, true);
      assert.deepEqual([...stored.modProjectIds].sort(), ['LITHIUMX', FABRIC_API, 'SODIUMX']);

      // Play: the game's mods folder holds the module's jars and the companion, nothing else.
      await playButton(page).click();
      await gameStarted(game);
      await page.getByTestId('play-area').getByRole('button', { name: 'Stop' }).waitFor({ timeout: 20_000 });
      assert.deepEqual(jarsIn(join(game, 'mods')), ['fabapi-1.0.0.jar', 'lithiumx-1.0.0.jar', 'sodiumx-1.0.0.jar', 'tolvex-companion-0.1.0.jar']);
      const log = readFileSync(join(dataDir, 'launch_debug.log'), 'utf8');
      assert.match(log, /active modules: 3 project_ids, \d+ filenames/);

      // The running game locks its module on the modules screen.
      await page.getByRole('button', { name: 'Modules', exact: true }).click();
      await page.getByTestId('module-card').filter({ hasText: 'Speed' }).click();
      await page.getByTestId('running-banner').waitFor();
      await page.getByRole('button', { name: 'Dashboard', exact: true }).click();

      // Once the game has ended the module can be switched off again.
      writeFileSync(join(game, 'standin-release'), '');
      await playButton(page).waitFor({ timeout: 20_000 });
      await chip(page, 'Speed').click();
      assert.equal(await chip(page, 'Speed').getAttribute('aria-checked'), 'false');
    });
  });

  for (const size of [
    { width: 1700, height: 940 },
    { width: 1100, height: 700 },
  ]) {
    it(`the chips at ${size.width}×${size.height}: two rows, "Show more", the layer menu, drag to reorder`, async () => {
      const modules = Array.from({ length: 9 }, (_, i) =>
        moduleDef(`m${i}`, i === 0 ? 'Performance pack with a long name' : `Module ${i + 1}`, i === 1 ? [layerDef('a', 'Base'), layerDef('b', 'Shaders'), layerDef('c', 'Extras')] : [layerDef(`l${i}`, 'Default')], {
          enabled: i < 2,
          color: ['violet', 'red', 'blue', 'green'][i % 4],
          icon: ['mc:apple', 'mc:diamond_sword', 'mc:redstone', 'mc:book'][i % 4],
          ...(i === 1 ? { layerMode: 'multi', activeLayerIndices: [0, 2], activeLayerIndex: 2 } : {}),
        }),
      );
      await withGame({ size, storage: { [KEY]: JSON.stringify(modules) } }, async ({ page }) => {
        const chips = page.getByTestId('module-chip');
        await chips.first().waitFor();
        const grid = await page.getByTestId('chip-grid').boundingBox();
        const columns = Math.min(4, Math.max(1, Math.floor((grid.width + 12) / (240 + 12))));
        assert.equal(await chips.count(), columns * 2, 'two rows at first');
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.equal(overflow, 0, 'no sideways scrolling');

        // The layer menu of the multi-mode chip: layers in order, the selected ones marked.
        await chip(page, 'Module 2').getByRole('button', { name: 'Switch layer' }).click();
        const menu = page.getByTestId('layer-menu');
        await menu.waitFor();
        assert.deepEqual(await menu.locator('.menu-name').allTextContents(), ['Base', 'Shaders', 'Extras']);
        assert.deepEqual(await menu.locator('[aria-checked="true"] .menu-name').allTextContents(), ['Base', 'Extras']);
        assert.equal(await menu.locator('.dot.square').count(), 3);
        await page.screenshot({ path: screenshotPath(`home-modules-${size.width}x${size.height}`) });
        // A press on a layer selects it too; a click elsewhere closes the menu.
        await menu.getByRole('menuitemcheckbox', { name: 'Shaders' }).click();
        assert.deepEqual(await menu.locator('[aria-checked="true"] .menu-name').allTextContents(), ['Base', 'Shaders', 'Extras']);
        await page.getByRole('heading', { name: 'Modules' }).click();
        await menu.waitFor({ state: 'detached' });
        const second = (await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY))[1];
        assert.deepEqual(second.activeLayerIndices, [0, 1, 2]);

        // A click with no pointer press before it, as assistive technology sends, switches too.
        await chip(page, 'Module 3').evaluate((el) => el.click());
        await eventually(async () => assert.equal(await chip(page, 'Module 3').getAttribute('aria-checked'), 'true'));

        await page.getByRole('button', { name: 'Show more' }).click();
        assert.equal(await chips.count(), 9);
        await page.screenshot({ path: screenshotPath(`home-modules-all-${size.width}x${size.height}`), fullPage: true });

        // Dragging the first chip onto the third's place reorders the list and switches nothing.
        const events = [];
        await page.exposeFunction('recordDragEvent', (name) => events.push(name));
        await page.evaluate(() => {
          window.addEventListener('tolvex-module-drag-start', () => window.recordDragEvent('start'));
          window.addEventListener('tolvex-module-drag-end', () => window.recordDragEvent('end'));
        });
        const from = await chips.nth(0).boundingBox();
        const to = await chips.nth(2).boundingBox();
        await page.mouse.move(from.x + 30, from.y + 20);
        await page.mouse.down();
        await page.mouse.move(from.x + 60, from.y + 20, { steps: 3 });
        await page.getByTestId('chip-placeholder').waitFor();
        await page.mouse.move(to.x + 30, to.y + 20, { steps: 5 });
        await page.mouse.up();
        await page.getByTestId('chip-placeholder').waitFor({ state: 'detached' });
        const order = (await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY)).map((m) => m.id);
        assert.equal(order.indexOf('m0'), columns === 1 ? 0 : 2, `order ${order}`);
        assert.equal((await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY)).find((m) => m.id === 'm0').enabled, true);
        assert.deepEqual(events, ['start', 'end']);
      });
    });
  }

  it('one project in two selected layers: the duplicate question decides which jar goes; cancelling sends nothing', async () => {
    const modules = [
      moduleDef('pack', 'Pack', [layerDef('stable', 'Stable', ['SODIUMX']), layerDef('beta', 'Beta', ['SODIUMX'])], {
        enabled: true,
        layerMode: 'multi',
        activeLayerIndices: [0, 1],
        activeLayerIndex: 1,
        modProjectIds: ['SODIUMX'],
      }),
      moduleDef('tools', 'Tools', [layerDef('t0', 'Default', ['LITHIUMX'])], { enabled: true, modProjectIds: ['LITHIUMX'] }),
    ];
    await withGame(
      {
        storage: { [KEY]: JSON.stringify(modules) },
        prepare: (dataDir) => {
          writeLayerFolder(dataDir, VERSION, 'pack', 'stable', [{ project: 'SODIUMX', title: 'Sodium', file: 'sodium-1.2.3.jar', number: '1.2.3' }]);
          writeLayerFolder(dataDir, VERSION, 'pack', 'beta', [{ project: 'SODIUMX', title: 'Sodium', file: 'sodium-1.2.3-beta.jar', number: '1.2.3-beta' }]);
          writeLayerFolder(dataDir, VERSION, 'tools', 't0', [{ project: 'LITHIUMX', file: 'lithium-1.0.jar', number: '1.0' }]);
        },
      },
      async ({ page, dataDir, game }) => {
        await playButton(page).click();
        const dialog = page.getByTestId('duplicate-dialog');
        await dialog.waitFor();
        assert.equal(await dialog.getAttribute('aria-label'), 'Choose which mod version to launch with');
        assert.match(await dialog.textContent(), /Sodium is present in more than one active layer with different versions, and it wasn't clear which one is newer\. Pick which one to launch with:/);
        assert.deepEqual(
          (await dialog.locator('.dup-choice').allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim()),
          ['Pack · Stable1.2.3', 'Pack · Beta1.2.3-beta'],
        );
        await page.screenshot({ path: screenshotPath('home-duplicate-1700x940') });
        await dialog.getByRole('button', { name: 'Cancel launch' }).click();
        await page.getByTestId('toast').filter({ hasText: 'Launch cancelled' }).waitFor();
        assert.equal(existsSync(join(dataDir, 'launch_debug.log')), false, 'nothing was launched');

        // The system clock steps back an hour (a time sync): the spacing still ends after its 3 s.
        await page.evaluate(() => {
          const wall = Date.now.bind(Date);
          Date.now = () => wall() - 3_600_000;
        });
        await playPastTheSpacing(page, () => dialog.waitFor({ timeout: 30_000 }));
        await dialog.getByRole('button', { name: /Pack · Beta/ }).click();
        await gameStarted(game);
        await eventually(() =>
          assert.deepEqual(jarsIn(join(game, 'mods')), ['lithium-1.0.jar', 'sodium-1.2.3-beta.jar']),
        );
        const log = readFileSync(join(dataDir, 'launch_debug.log'), 'utf8');
        assert.match(log, /Duplicate project_id SODIUMX resolved to layer Some\("beta"\): sodium-1\.2\.3-beta\.jar/);
        // Neither layer holds the Fabric API, which the companion needs: it stays out of the game.
        assert.match(log, /Skipping Tolvex Companion mod \(no Fabric API among this launch's mods; the companion needs it\)/);
      },
    );
  });

  it('a crash of the running game shows the crash dialog within seconds', async () => {
    await withGame({ control: 'after:2500:crash:3' }, async ({ page, game }) => {
      await playButton(page).click();
      await page.getByTestId('play-area').getByRole('button', { name: 'Stop' }).waitFor({ timeout: 20_000 });
      const startedAt = Date.now();
      const dialog = page.getByTestId('crash-dialog');
      await dialog.waitFor({ timeout: 10_000 });
      assert.ok(Date.now() - startedAt < 8000, 'shown while it happens, not at the next Play');
      assert.match(await dialog.textContent(), /Steve · 1\.21\.1 · exit code 3/);
      assert.match(await dialog.locator('pre').textContent(), /Stand-in crash/);
      await page.screenshot({ path: screenshotPath('home-crash-1700x940') });
      await dialog.getByRole('button', { name: 'Dismiss' }).click();
      await dialog.waitFor({ state: 'detached' });
      await playButton(page).waitFor();
      assert.ok(existsSync(game));
    });
  });

  it('a game that ends at once: the failure names the launch log, which holds the game\'s own words, and the crash dialog shows them', async () => {
    await withGame({ prepare: (dataDir) => writeEarlierGameLog(dataDir) }, async ({ page, dataDir }) => {
      // Java refuses an option it does not know before the game's first line runs.
      services.state.jvm = ['-XX:+TolvexNoSuchOption'];
      const pressed = Date.now();
      await playButton(page).click();
      const dialog = page.getByTestId('crash-dialog');
      await dialog.waitFor({ timeout: 30_000 });
      console.log(`crash dialog of a game that ended at once after ${Date.now() - pressed} ms`);
      assert.match(await dialog.textContent(), /Steve · 1\.21\.1 · exit code 1/);
      const excerpt = await dialog.locator('pre').textContent();
      assert.match(excerpt, /Unrecognized VM option 'TolvexNoSuchOption'/);
      assert.doesNotMatch(excerpt, /an earlier game/);
      const log = readFileSync(join(dataDir, 'launch_debug.log'), 'utf8');
      assert.match(log, /Unrecognized VM option 'TolvexNoSuchOption'/);
      assert.match(log, /Could not create the Java Virtual Machine/);
      // On a busy machine the start check may still have seen Java before it gave up; then the
      // launch went through and only the crash dialog tells. Otherwise the launch failed as well.
      if (!log.includes('Minecraft process confirmed running')) {
        const toast = page.getByTestId('toast').filter({ hasText: /^Launch failed: / });
        await toast.waitFor();
        const m = /^Launch failed: Java exited immediately\. Check: (.+)$/.exec(await toast.textContent());
        assert.ok(m);
        assert.match(readFileSync(m[1], 'utf8'), /Unrecognized VM option 'TolvexNoSuchOption'/);
        assert.match(log, /Minecraft exited with code 1/);
      }
      await page.screenshot({ path: screenshotPath('home-crash-at-once-1700x940') });
      await dialog.getByRole('button', { name: 'Dismiss' }).click();
      await dialog.waitFor({ state: 'detached' });
      // The poller has stopped: Play is back.
      await playButton(page).waitFor({ timeout: 20_000 });
      if (!log.includes('Minecraft process confirmed running'))
        await page.getByTestId('launch-error').filter({ hasText: 'Launch failed: Java exited immediately' }).waitFor();
      assert.equal(await page.getByTestId('launch-strip').count(), 0);
    });
  });

  // Whether the start check still saw it (as on a busy machine) or not, a game that fails just
  // after its start shows its own error lines, not an earlier game's log nor "No crash report".
  it('a game that fails just after its start shows its own last lines in the crash dialog', async () => {
    await withGame({ control: 'after:600:say:2', prepare: (dataDir) => writeEarlierGameLog(dataDir) }, async ({ page }) => {
      const pressed = Date.now();
      await playButton(page).click();
      const dialog = page.getByTestId('crash-dialog');
      await dialog.waitFor({ timeout: 30_000 });
      console.log(`crash dialog of a game that failed after its start after ${Date.now() - pressed} ms`);
      assert.match(await dialog.textContent(), /Steve · 1\.21\.1 · exit code 2/);
      const excerpt = await dialog.locator('pre').textContent();
      assert.match(excerpt, /IllegalStateException: Stand-in failed to start\n\tat StandinGame\.main/);
      assert.doesNotMatch(excerpt, /an earlier game|No crash report/);
      await page.screenshot({ path: screenshotPath('home-crash-after-start-1700x940') });
    });
  });

  it('a version folder deleted while the launcher runs is installed again by Play; one put back while it runs is launched as it is', async () => {
    await withGame({}, async ({ page, dataDir, game }) => {
      const folder = join(dataDir, 'minecraft', 'versions', VERSION);
      rmSync(folder, { recursive: true, force: true });
      await playButton(page).click();
      // Play installs it; here its document is on a closed port, so the install fails and says so.
      const card = page.getByTestId('install-error');
      await card.waitFor({ timeout: 20_000 });
      assert.match(await card.textContent(), /^Install failed: /);
      const toast = page.getByTestId('toast').filter({ hasText: /^Install failed: / });
      await toast.waitFor();
      assert.equal(await toast.textContent(), await card.textContent());
      await page.screenshot({ path: screenshotPath('home-deleted-version-1700x940') });

      // Put back whole while the launcher runs: Play launches it without installing anything.
      rmSync(folder, { recursive: true, force: true });
      installStandinVersion(dataDir);
      // Play again: while the launch guard's spacing lasts it says to wait, and then it launches.
      await playPastTheSpacing(page, () => gameStarted(game));
      assert.equal(await card.count(), 0);
    });
  });

  it('a launch refused with a 404 reads the same in the toast and on the card', async () => {
    await withGame({}, async ({ page }) => {
      services.state.noProfile = true;
      await playButton(page).click();
      const toast = page.getByTestId('toast').filter({ hasText: /^Launch failed: / });
      await toast.waitFor({ timeout: 30_000 });
      const card = page.getByTestId('launch-error');
      await card.waitFor({ timeout: 30_000 });
      const said = await toast.textContent();
      assert.match(said, /^Launch failed: HTTP 404 Not Found for http:\/\/127\.0\.0\.1:\d+\/v2\/versions\/loader\//);
      assert.equal(await card.textContent(), said);
      await page.screenshot({ path: screenshotPath('home-launch-refused-1700x940') });
    });
  });

  // ---- the launch's own downloads ----

  it("a launch waiting on its own download offers Cancel on the strip, and Cancel ends it with a message", async () => {
    // The Fabric API's file is held: the launch fetches it before the game may start.
    const release = catalogue.hold('fabapi-1.0.0.jar');
    try {
      await withGame({}, async ({ page, game }) => {
        await playButton(page).click();
        const cancel = page.getByTestId('launch-strip').getByRole('button', { name: 'Cancel' });
        await cancel.waitFor({ timeout: 30_000 });
        await page.screenshot({ path: screenshotPath('home-launch-download-cancel-1700x940') });
        await cancel.click();
        await page.getByTestId('toast').filter({ hasText: /^Launch cancelled$/ }).waitFor({ timeout: 30_000 });
        await page.getByTestId('launch-error').filter({ hasText: /^Launch cancelled$/ }).waitFor({ timeout: 30_000 });
        await page.getByTestId('launch-strip').waitFor({ state: 'hidden' });
        assert.ok(!existsSync(reportOf(game)), 'the game was not started');
        assert.ok(!existsSync(join(game, 'mods', 'fabapi-1.0.0.jar')));
      });
    } finally {
      release();
    }
  });

  // ---- the install queue and Play ----

  const speed = () => [moduleDef('speed', 'Speed', [layerDef('l0', 'Default')], { modProjectIds: [] })];
  const storedQueue = (ids, savedAt = Date.now(), gameVersion = VERSION) =>
    JSON.stringify({
      savedAt,
      jobs: ids.map((id) => ({
        hit: { project_id: id, title: PROJECTS.find((p) => p.id === id).title, description: 'queued earlier' },
        gameVersion,
        loader: 'fabric',
        mcVersionId: gameVersion,
        attempts: 0,
        status: 'pending',
        moduleId: 'speed',
        layerIndex: 0,
        layerId: 'l0',
      })),
      desiredEnabled: [],
    });
  const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
  const strip = (page) => page.getByTestId('launch-strip');

  for (const c of [
    { name: 'no stored queue', queue: null },
    { name: 'a queue saved 8 days ago', queue: () => storedQueue(['SODIUMX'], Date.now() - 8 * 86_400_000) },
    { name: 'an unreadable queue', queue: () => '{"savedAt": 1, "jobs": [' },
  ]) {
    it(`a count of 2 left from an earlier run with ${c.name} lets Play start the game at once`, async () => {
      const storage = { [KEY]: JSON.stringify(speed()), [REMAINING_KEY]: '2', ...(c.queue ? { [QUEUE_KEY]: c.queue() } : {}) };
      await withGame({ storage }, async ({ page, game }) => {
        await eventually(async () => assert.equal(await stored(page, REMAINING_KEY), '0'));
        await playButton(page).click();
        await gameStarted(game);
        assert.equal(await stored(page, QUEUE_KEY), null);
        // The module holds no Fabric API, so the companion, which needs it, is left out too.
        assert.deepEqual(jarsIn(join(game, 'mods')), []);
      });
    });
  }

  it('a job queued in an earlier run is installed before the game starts', async () => {
    const storage = { [KEY]: JSON.stringify(speed()), [REMAINING_KEY]: '1', [QUEUE_KEY]: storedQueue(['SODIUMX']) };
    const release = catalogue.hold();
    try {
      await withGame({ storage }, async ({ page, dataDir, game }) => {
        await playButton(page).click();
        await strip(page).getByText('Installing remaining mods (1)...').waitFor({ timeout: 20_000 });
        await page.screenshot({ path: screenshotPath('home-waiting-for-queue-1700x940') });
        assert.equal(existsSync(join(dataDir, 'launch_debug.log')), false, 'nothing is launched while the mod is on its way');
        release();
        await gameStarted(game);
        // The mod and the Fabric API it comes with.
        assert.deepEqual(jarsIn(join(game, 'mods')), ['fabapi-1.0.0.jar', 'sodiumx-1.0.0.jar', 'tolvex-companion-0.1.0.jar']);
      });
    } finally {
      release();
    }
  });

  it('a mod on its way to another version holds no Play: the game starts while that download is held, which then ends in its own module', async () => {
    const OTHER = '1.20.1';
    const storage = {
      [KEY]: JSON.stringify(speed()),
      [`tolvex-modules:v3:${OTHER}:fabric`]: JSON.stringify(speed()),
      [QUEUE_KEY]: storedQueue(['OLDONLY'], Date.now(), OTHER),
    };
    // Only that mod's file waits: the launch's own pre-launch install fetches the Fabric API.
    const release = catalogue.hold('oldonly-1.0.0.jar');
    try {
      await withGame({ storage }, async ({ page, dataDir, game }) => {
        // The job for 1.20.1 is under way: its file is asked for, and held.
        await eventually(() => assert.ok(catalogue.requests.some((r) => r.path === '/files/oldonly-1.0.0.jar'), 'the download has begun'), 30_000);
        assert.equal(await stored(page, REMAINING_KEY), '1');
        await playButton(page).click();
        await gameStarted(game);
        assert.equal(await strip(page).getByText(/^Installing remaining mods/).count(), 0);
        // The game of 1.21.1 got nothing of the other version's job.
        assert.deepEqual(jarsIn(join(game, 'mods')), []);
        release();
        const layerFolder = join(dataDir, 'module_mods', OTHER, 'speed', 'layers', 'l0', 'enabled');
        await eventually(async () => {
          assert.ok(jarsIn(layerFolder).includes('oldonly-1.0.0.jar'));
          assert.equal(await stored(page, REMAINING_KEY), '0');
        }, 30_000);
      });
    } finally {
      release();
    }
  });

  it('the wait for the queue ends with Cancel on the strip, and leaving the dashboard during it launches nothing', async () => {
    const storage = { [KEY]: JSON.stringify(speed()), [REMAINING_KEY]: '1', [QUEUE_KEY]: storedQueue(['SODIUMX']) };
    const release = catalogue.hold();
    try {
      await withGame({ storage }, async ({ page, dataDir, game }) => {
        const launchLog = join(dataDir, 'launch_debug.log');
        await playButton(page).click();
        await strip(page).getByText('Installing remaining mods (1)...').waitFor({ timeout: 20_000 });
        await strip(page).getByRole('button', { name: 'Cancel' }).click();
        await page.getByTestId('toast').filter({ hasText: 'Launch cancelled' }).waitFor();
        await strip(page).waitFor({ state: 'detached' });

        // Play again, and away to the modules screen while it waits; the mod then arrives.
        await playPastTheSpacing(page, () => strip(page).getByText('Installing remaining mods (1)...').waitFor({ timeout: 30_000 }));
        await page.getByRole('button', { name: 'Modules', exact: true }).click();
        release();
        const layerFolder = join(dataDir, 'module_mods', VERSION, 'speed', 'layers', 'l0', 'enabled');
        await eventually(async () => {
          assert.ok(jarsIn(layerFolder).includes('sodiumx-1.0.0.jar'));
          assert.equal(await stored(page, REMAINING_KEY), '0');
        }, 30_000);
        // The dashboard's launch went with the dashboard.
        await page.waitForTimeout(1500);
        assert.equal(existsSync(launchLog), false, 'no launch after the dashboard went away');
        assert.equal(existsSync(reportOf(game)), false);
        await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
        await playButton(page).waitFor();
        assert.equal(await strip(page).count(), 0);
      });
    } finally {
      release();
    }
  });

  it('a dependency without a build for the version shows its failure, is offered again on Browse, and Play starts at once', async () => {
    const storage = { [KEY]: JSON.stringify(speed()), [REMAINING_KEY]: '1', [QUEUE_KEY]: storedQueue(['NEEDSOLD']) };
    await withGame({ storage }, async ({ page, game }) => {
      const toast = page.getByTestId('toast').filter({ hasText: /^Could not install / });
      await toast.waitFor({ timeout: 20_000 });
      // The mod or the dependency the plan found for it, whichever was tried first.
      assert.match(await toast.textContent(), /^Could not install (Old Friend|Old Only): No compatible version for OLDONLY \(fabric on 1\.21\.1\)/);
      await page.screenshot({ path: screenshotPath('home-queue-failed-1700x940') });
      await eventually(async () => assert.equal(await stored(page, REMAINING_KEY), '0'));

      // On Browse the mod can be asked for again.
      await page.getByRole('button', { name: 'Modules', exact: true }).click();
      await page.getByTestId('module-card').filter({ hasText: 'Speed' }).click();
      const tabSwitch = page.getByTestId('tab-switch');
      await tabSwitch.waitFor();
      if ((await tabSwitch.textContent()).includes('Browse Mods')) await tabSwitch.click();
      const search = page.getByRole('textbox', { name: 'Search Modrinth' });
      await search.fill('old friend');
      const hit = page.getByTestId('browse-hit').filter({ hasText: 'Old Friend' });
      await hit.waitFor();
      await eventually(async () => assert.equal(await page.getByTestId('browse-hit').count(), 1));
      const button = hit.getByRole('button', { name: 'Install' });
      await button.waitFor();
      assert.equal(await button.isEnabled(), true);
      await page.screenshot({ path: screenshotPath('browse-failed-offered-again-1700x940') });

      await page.getByRole('button', { name: 'Dashboard', exact: true }).click();
      await playButton(page).click();
      await gameStarted(game);
    });
  });
});

/** A game log left by an earlier game, written an hour ago. */
function writeEarlierGameLog(dataDir) {
  const logs = join(dataDir, 'minecraft', 'logs');
  mkdirSync(logs, { recursive: true });
  const file = join(logs, 'latest.log');
  writeFileSync(file, '[main/INFO]: an earlier game\n');
  const hourAgo = new Date(Date.now() - 3_600_000);
  utimesSync(file, hourAgo, hourAgo);
}

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { littleJar, startCatalogueFake, writeLayerFolder } from './catalogue-fake.mjs';
import { eventually, jarsIn, launchBrowser, screenshotPath, signInOffline, startProbeServer, testHostPath, withSession } from './harness.mjs';
import { auditPage } from './layout-audit.mjs';

// Mods on the modules screen against the real core and a loopback catalogue serving little jars:
// browsing with paging, installs through the install queue with their dependencies, the switches
// moving files between the enabled and disabled folders, the dependency conflict dialog, and local
// jars from the file dialog and from a drop.
const skip = testHostPath() ? false : 'tolvex-test-host is not built';
const VERSION = '1.20.1';
const KEY = `tolvex-modules:v3:${VERSION}:fabric`;
// The version the launcher puts its companion into.
const LATER = '1.21.1';
const LATER_KEY = `tolvex-modules:v3:${LATER}:fabric`;
const COMPANION = 'tolvex-companion-0.1.0.jar';

/** The version list and Fabric's versions as an earlier run cached them (fresh: nothing is fetched). */
const versionCaches = () => ({
  'tolvex-versions-cache:v1': JSON.stringify({
    versions: [LATER, VERSION].map((id) => ({ id, version_type: 'release', release_time: '2024-01-01T00:00:00+00:00', installed: false })),
    fetchedAt: Date.now(),
  }),
  'tolvex-loader-versions:v1:fabric': JSON.stringify({ stableIds: [LATER, VERSION], allIds: [LATER, VERSION], fetchedAt: Date.now() }),
});

const version = (id, deps = [], stem = id.toLowerCase()) => ({ id: `V-${id}`, number: '1.0.0', loaders: ['fabric'], gameVersions: [VERSION], filename: `${stem}-1.0.0.jar`, deps });
// The core brings Fabric API along by its catalogue id, so the fake serves it under that id.
const FABRIC_API = 'P7dR8mSH';
const PROJECTS = [
  { id: 'SODIUMX', title: 'Sodium Extra', versions: [version('SODIUMX', [FABRIC_API])] },
  { id: FABRIC_API, title: 'Fabric API', versions: [{ ...version(FABRIC_API, [], 'fabapi'), gameVersions: [VERSION, LATER] }] },
  { id: 'OLDONLY', title: 'Old Only', versions: [{ ...version('OLDONLY'), gameVersions: ['1.19.2'] }] },
  // Built for a newer game version only, and found by no search of the tests below.
  { id: 'NEWONLY', title: 'Zeta Newer', versions: [{ ...version('NEWONLY'), gameVersions: [LATER] }] },
  // 65 "Filler" projects in all, for paging.
  ...Array.from({ length: 65 }, (_, i) => ({ id: `FILL${String(i).padStart(2, '0')}`, title: `Filler ${String(i).padStart(2, '0')}`, versions: [version(`FILL${i}`)] })),
];

const moduleDef = (id, layers, over = {}) => ({
  id,
  name: 'Pack',
  icon: 'mc:apple',
  color: 'violet',
  enabled: true,
  readonly: false,
  modProjectIds: [],
  modFilenames: [],
  layers: layers.map((l) => ({ id: l, name: l, modProjectIds: [], modFilenames: [], inheritBelow: false })),
  activeLayerIndex: 0,
  activeLayerIndices: [0],
  layerMode: 'single',
  ...over,
});

/** The module with its first layer referencing the projects. */
const withRefs = (m, projects) => {
  m.layers[0].modProjectIds = [...projects];
  m.modProjectIds = [...projects];
  return m;
};

/** A layer folder of `version` holding catalogue mods (a jar and its record each). */
const writeLayer = (dataDir, version, moduleId, layerId, projects) =>
  writeLayerFolder(dataDir, version, moduleId, layerId, projects.map((p) => ({ project: p, file: `${p.toLowerCase()}.jar` })));

const layerDir = (dataDir, moduleId, layerId, part) => join(dataDir, 'module_mods', VERSION, moduleId, 'layers', layerId, part);

describe('mods on the modules screen', { skip }, () => {
  let browser;
  let probe;
  let catalogue;
  let scratch;

  before(async () => {
    browser = await launchBrowser();
    probe = await startProbeServer();
    catalogue = await startCatalogueFake(PROJECTS);
    scratch = mkdtempSync(join(tmpdir(), 'tolvex-mods-e2e-'));
  });
  after(async () => {
    await browser?.close();
    await probe?.close();
    await catalogue?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  /**
   * A signed-in page with the first module of `modules` (by default "M", layers L0 and L1) open in
   * its editor, on `version` (1.20.1 by default); `hostEnv` goes over the host's catalogue address.
   */
  const withEditor = (size, body, { modules = [moduleDef('M', ['L0', 'L1'])], storage = {}, folders, version = VERSION, hostEnv = {}, probeUrl } = {}) =>
    withSession(
      browser,
      { TOLVEX_MODRINTH_API_BASE: catalogue.api, TOLVEX_RETRY_PAUSE_MS: '10', ...hostEnv },
      {
        probeUrl: probeUrl ?? probe.url,
        ...size,
        storage: {
          'tolvex-selected-version': version,
          'tolvex-active-loader': 'fabric',
          [`tolvex-modules:v3:${version}:fabric`]: JSON.stringify(modules),
          ...storage,
        },
      },
      async (session) => {
        const { page, host } = session;
        const dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
        folders?.(dataDir);
        await signInOffline(page);
        await page.getByRole('button', { name: 'Modules', exact: true }).click();
        await page.getByTestId('module-card').first().click();
        await page.getByRole('textbox', { name: 'Module title' }).waitFor();
        await body({ ...session, dataDir });
      },
    );

  const toBrowse = async (page) => {
    if (await page.getByTestId('browse-view').count()) return;
    await page.getByTestId('tab-switch').click();
    await page.getByTestId('browse-view').waitFor();
  };
  const toInstalled = async (page) => {
    if (await page.getByTestId('installed-view').count()) return;
    await page.getByTestId('tab-switch').click();
    await page.getByTestId('installed-view').waitFor();
  };
  const searchOffsets = () =>
    catalogue.requests.filter((r) => r.path === '/v2/search').map((r) => Number(new URLSearchParams(r.query).get('offset')));

  for (const size of [
    { width: 1700, height: 940 },
    { width: 1100, height: 700 },
  ]) {
    it(`a search of 65 hits pages at 30 and 60 (${size.width}×${size.height})`, async () => {
      await withEditor(size, async ({ page }) => {
        await toBrowse(page);
        catalogue.requests.length = 0;
        await page.getByRole('textbox', { name: 'Search Modrinth' }).fill('filler');
        await page.getByTestId('browse-hit').nth(29).waitFor();
        await page.screenshot({ path: screenshotPath(`mods-browse-${size.width}x${size.height}`) });
        // A scroll to the end brings the next page. The wait is for its rows, however long they take:
        // the list is scrolled to its end again on every look, as a user at the end who sees
        // nothing come would scroll, until rows are added or a page fails.
        for (let i = 0; i < 10 && (await page.getByTestId('browse-hit').count()) < 65; i++) {
          const shown = await page.getByTestId('browse-hit').count();
          await page.waitForFunction(
            (n) => {
              const count = document.querySelectorAll('[data-testid="browse-hit"]').length;
              if (count > n || count >= 65) return true;
              const el = document.querySelector('.page-scroll');
              el.scrollTop = el.scrollTop >= el.scrollHeight - el.clientHeight ? el.scrollTop - 1 : el.scrollHeight;
              return document.querySelector('[data-testid="browse-more-failed"]') !== null;
            },
            shown,
            { polling: 100 },
          );
          assert.equal(await page.getByTestId('browse-more-failed').count(), 0, 'no page failed');
        }
        assert.equal(await page.getByTestId('browse-hit').count(), 65);
        const offsets = searchOffsets();
        assert.deepEqual(offsets.slice(-3), [0, 30, 60]);
        assert.equal(offsets.filter((o) => o > 60).length, 0, 'no page after the last');
      });
    });
  }

  it('installs a mod with its dependency through the queue; switches move the files; the dependency dialog', async () => {
    await withEditor({ width: 1700, height: 940 }, async ({ page, dataDir }) => {
      await toBrowse(page);
      const field = page.getByRole('textbox', { name: 'Search Modrinth' });
      await field.fill('sodium');
      await page.getByTestId('browse-hit').first().waitFor();
      await field.press('Enter');
      await eventually(async () => {
        assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')), ['fabapi-1.0.0.jar', 'sodiumx-1.0.0.jar']);
        assert.equal(await page.evaluate(() => localStorage.getItem('tolvex:install-queue-remaining')), '0');
      });
      const meta = JSON.parse(readFileSync(join(layerDir(dataDir, 'M', 'L0', 'enabled'), 'modrinth_metadata.json'), 'utf8'));
      assert.deepEqual(meta.map((r) => r.project_id).sort(), [FABRIC_API, 'SODIUMX']);
      await eventually(async () => {
        const [m] = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);
        assert.deepEqual([...m.layers[0].modProjectIds].sort(), [FABRIC_API, 'SODIUMX']);
      });
      await page.getByTestId('browse-hit').first().getByRole('button', { name: 'Installed' }).waitFor();

      await toInstalled(page);
      const row = (file) => page.locator(`[data-testid="installed-row"][data-filename="${file}"]`);
      await row('sodiumx-1.0.0.jar').waitFor();
      await page.screenshot({ path: screenshotPath('mods-installed-1700x940') });

      // Disabling Fabric API, which Sodium Extra needs, asks first; "Disable safely" leaves it on.
      await row('fabapi-1.0.0.jar').getByTestId('mod-switch').click();
      const dialog = page.getByTestId('conflict-dialog');
      await dialog.getByText('This mod is required by other enabled mods:').waitFor();
      await page.screenshot({ path: screenshotPath('mods-conflict-1700x940') });
      await dialog.getByTestId('conflict-safe').click();
      assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'disabled')), []);
      // Enter in the dialog is the safe action too.
      await row('fabapi-1.0.0.jar').getByTestId('mod-switch').click();
      await dialog.getByText('This mod is required by other enabled mods:').waitFor();
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'disabled')), []);
      await row('fabapi-1.0.0.jar').and(page.locator('[data-enabled="true"]')).waitFor();

      // Sodium Extra itself switches off and on: the file moves between the folders.
      await row('sodiumx-1.0.0.jar').getByTestId('mod-switch').click();
      await eventually(() => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'disabled')), ['sodiumx-1.0.0.jar']));
      await row('sodiumx-1.0.0.jar').and(page.locator('[data-enabled="false"]')).waitFor();
      await row('sodiumx-1.0.0.jar').getByTestId('mod-switch').click();
      await eventually(() => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')), ['fabapi-1.0.0.jar', 'sodiumx-1.0.0.jar']));

      // "Disable all" on Fabric API takes Sodium Extra along.
      await row('fabapi-1.0.0.jar').getByTestId('mod-switch').click();
      await dialog.getByTestId('conflict-all').click();
      await eventually(() => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'disabled')), ['fabapi-1.0.0.jar', 'sodiumx-1.0.0.jar']));

      // Both back on, then Fabric API selected and deleted: "Delete all" takes Sodium Extra along,
      // files and references.
      await row('fabapi-1.0.0.jar').click();
      await row('sodiumx-1.0.0.jar').click({ modifiers: ['Control'] });
      await page.getByTestId('selection-bar').getByText('2 selected').waitFor();
      await page.getByTestId('bulk-toggle').getByText('Enable selected').click();
      await eventually(() => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')), ['fabapi-1.0.0.jar', 'sodiumx-1.0.0.jar']));
      await row('sodiumx-1.0.0.jar').click({ modifiers: ['Control'] });
      await page.getByTestId('selection-bar').getByText('1 selected').waitFor();
      await page.getByTestId('bulk-delete').click();
      await page.getByTestId('delete-mods-dialog').getByText(`1 selected mod will be removed from ${VERSION}.`).waitFor();
      await page.getByTestId('delete-mods-dialog').getByRole('button', { name: 'Delete' }).click();
      await dialog.getByText('Some of these mods are required by other enabled mods:').waitFor();
      await dialog.getByTestId('conflict-all').click();
      await eventually(() => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')), []));
      const [m] = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);
      assert.deepEqual(m.layers[0].modProjectIds, []);
      await page.getByTestId('installed-empty').waitFor();
    });
  });

  it('a new layer of a single-mode module offers the lower layer\'s mod: the game gets it only from that layer, so Install puts it into the new one', async () => {
    // Layer L0 holds Sodium Extra with its Fabric API; L1 was added above it (a new layer inherits
    // below, so the resolved list names L0's mods) and is the active one.
    const m = moduleDef('M', ['L0', 'L1'], { activeLayerIndex: 1, activeLayerIndices: [1], modProjectIds: ['SODIUMX', FABRIC_API] });
    m.layers[0].modProjectIds = ['SODIUMX', FABRIC_API];
    m.layers[1].inheritBelow = true;
    const folders = (dataDir) =>
      writeLayerFolder(dataDir, VERSION, 'M', 'L0', [
        { project: 'SODIUMX', file: 'sodiumx-1.0.0.jar', title: 'Sodium Extra' },
        { project: FABRIC_API, file: 'fabapi-1.0.0.jar', title: 'Fabric API' },
      ]);
    await withEditor(
      { width: 1700, height: 940 },
      async ({ page, dataDir }) => {
        await toInstalled(page);
        await page.getByTestId('installed-empty').getByText('No mods yet').waitFor();
        await toBrowse(page);
        const field = page.getByRole('textbox', { name: 'Search Modrinth' });
        await field.fill('sodium');
        const hit = page.getByTestId('browse-hit').filter({ hasText: 'Sodium Extra' });
        const button = hit.getByRole('button', { name: /^(Install|Installed)$/ });
        await button.waitFor();
        assert.equal(await button.textContent(), 'Install', 'the new layer does not hold it');
        assert.equal(await button.isEnabled(), true);
        await page.screenshot({ path: screenshotPath('browse-new-layer-1700x940') });

        // With L0 chosen the game gets it: "Installed", and not to be asked for again.
        await page.getByTestId('layer-bar').getByText('L0', { exact: true }).click();
        await hit.getByRole('button', { name: 'Installed' }).waitFor();
        assert.equal(await hit.getByRole('button', { name: 'Installed' }).isEnabled(), false);

        // Back on L1 (another tab, so no double press to wait out), Install puts it (and the Fabric
        // API it needs) into L1's own folder.
        await page.getByTestId('layer-bar').getByText('L1', { exact: true }).click();
        await hit.getByRole('button', { name: 'Install' }).click();
        await eventually(async () => {
          assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L1', 'enabled')), ['fabapi-1.0.0.jar', 'sodiumx-1.0.0.jar']);
          assert.equal(await page.evaluate(() => localStorage.getItem('tolvex:install-queue-remaining')), '0');
        });
        await hit.getByRole('button', { name: 'Installed' }).waitFor();
        assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')), ['fabapi-1.0.0.jar', 'sodiumx-1.0.0.jar']);
      },
      { modules: [m], folders },
    );
  });

  it('adds local jars from the file dialog and from a drop of file addresses', async () => {
    const a = join(scratch, 'picked.jar');
    const b = join(scratch, 'Dropped Mod.jar');
    writeFileSync(a, littleJar('picked'));
    writeFileSync(b, littleJar('dropped'));
    writeFileSync(join(scratch, 'notes.txt'), 'not a mod');
    await withEditor({ width: 1100, height: 700 }, async ({ page, host, dataDir }) => {
      await toInstalled(page);
      await fetch(`${host.url}/__test/dialog`, { method: 'POST', body: JSON.stringify([a]) });
      await page.getByTestId('add-local-jar').click();
      await page.getByTestId('toast').getByText('Added 1 mod').waitFor();
      await eventually(() => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')), ['picked.jar']));
      const { dialogs } = await (await fetch(`${host.url}/__test/state`)).json();
      assert.deepEqual(dialogs.at(-1).options.filters, [{ name: 'Minecraft Mods', extensions: ['jar'] }]);
      assert.equal(dialogs.at(-1).options.title, 'Add local .jar');

      // A synthetic drop: a percent-encoded file address of a jar and one of a text file.
      const uris = [`file://${encodeURI(b)}`, `file://${join(scratch, 'notes.txt')}`].join('\r\n');
      await page.evaluate((list) => {
        const target = document.querySelector('[data-testid="installed-view"]');
        const dt = new DataTransfer();
        dt.setData('text/uri-list', `# dropped\r\n${list}`);
        target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
        target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, uris);
      await eventually(() => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')), ['Dropped Mod.jar', 'picked.jar']));
      await page.locator('[data-testid="installed-row"][data-filename="Dropped Mod.jar"]').waitFor();
      const [m] = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);
      assert.deepEqual(m.layers[0].modFilenames, ['picked.jar', 'Dropped Mod.jar']);
      await page.screenshot({ path: screenshotPath('mods-local-jars-1100x700') });

      // A batch with a file that has gone: it is reported by name and the next one is still added.
      const upper = join(scratch, 'Upper.JAR');
      writeFileSync(upper, littleJar('upper'));
      await fetch(`${host.url}/__test/dialog`, { method: 'POST', body: JSON.stringify([join(scratch, 'gone.jar'), upper]) });
      await page.getByTestId('add-local-jar').click();
      await page.getByTestId('toast').getByText('Added 1 mod. Could not add gone.jar: File not found').waitFor();
      await eventually(() => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')), ['Dropped Mod.jar', 'Upper.jar', 'picked.jar']));

      // Ctrl+A selects every listed mod; Delete asks to delete them; Escape keeps them.
      await page.locator('[data-testid="installed-row"]').nth(2).waitFor();
      // Outside the search field, which keeps its own Ctrl+A.
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('Control+a');
      await page.getByTestId('selection-bar').waitFor();
      assert.equal(await page.locator('[data-testid="installed-row"].selected').count(), 3);
      await page.keyboard.press('Delete');
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(jarsIn(layerDir(dataDir, 'M', 'L0', 'enabled')).length, 3);
    });
  });

  const storedModules = (page, key = KEY) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

  it('clones a three-layer module of this version into an empty one', async () => {
    const source = moduleDef('S', ['SA', 'SB', 'SC'], { name: 'Source', layerMode: 'multi' });
    source.layers.forEach((l, i) => {
      l.name = ['Base', 'Tweaks', 'Extras'][i];
      l.modProjectIds = [`PROJ${i}`];
    });
    await withEditor(
      { width: 1700, height: 940 },
      async ({ page, dataDir }) => {
        await toInstalled(page);
        await page.getByTestId('import-from-module').click();
        const wizard = page.getByTestId('clone-wizard');
        await wizard.getByRole('button', { name: `This version (${VERSION})` }).click();
        await wizard.getByTestId('clone-source').getByText('3 mods').waitFor();
        await wizard.getByTestId('clone-source').click();
        await wizard.getByRole('button', { name: 'Next' }).click();
        await wizard.getByText('Select layers to clone').waitFor();
        await page.screenshot({ path: screenshotPath('mods-clone-layers-1700x940') });
        await wizard.getByRole('button', { name: 'Clone' }).click();
        await page.getByTestId('toast').getByText('Cloned 3 mods').waitFor();
        const [m] = await storedModules(page);
        assert.deepEqual(m.layers.map((l) => l.name), ['Base', 'Tweaks', 'Extras'], 'the empty Default layer went');
        assert.deepEqual(m.layers.map((l) => l.modProjectIds), [['PROJ0'], ['PROJ1'], ['PROJ2']]);
        assert.equal(m.layerMode, 'multi');
        m.layers.forEach((l, i) => assert.deepEqual(jarsIn(layerDir(dataDir, 'M', l.id, 'enabled')), [`proj${i}.jar`]));
      },
      {
        modules: [moduleDef('M', ['Default']), source],
        folders: (dataDir) => source.layers.forEach((l, i) => writeLayer(dataDir, VERSION, 'S', l.id, [`PROJ${i}`])),
      },
    );
  });

  it('clones across versions; a project without a version for this one is reported', async () => {
    const OTHER = '1.20.4';
    const source = moduleDef('S', ['SA'], { name: 'Old pack' });
    source.layers[0].modProjectIds = ['SODIUMX', 'OLDONLY'];
    await withEditor(
      { width: 1100, height: 700 },
      async ({ page, dataDir }) => {
        await toInstalled(page);
        await page.getByTestId('import-from-module').click();
        const wizard = page.getByTestId('clone-wizard');
        await wizard.getByRole('button', { name: OTHER }).click();
        await wizard.getByTestId('clone-source').click();
        await wizard.getByRole('button', { name: 'Clone' }).click();
        await page.getByTestId('toast').getByText(`Cloned 1 mod. Not available for ${VERSION}: Title OLDONLY`).waitFor();
        const [m] = await storedModules(page);
        assert.equal(m.layers.length, 1);
        assert.deepEqual([...m.layers[0].modProjectIds].sort(), [FABRIC_API, 'SODIUMX']);
        assert.deepEqual(jarsIn(layerDir(dataDir, 'M', m.layers[0].id, 'enabled')), ['fabapi-1.0.0.jar', 'sodiumx-1.0.0.jar']);
      },
      {
        modules: [moduleDef('M', ['Default'])],
        storage: { [`tolvex-modules:v3:${OTHER}:fabric`]: JSON.stringify([source]) },
        folders: (dataDir) => writeLayer(dataDir, OTHER, 'S', 'SA', ['SODIUMX', 'OLDONLY']),
      },
    );
  });
  // ---- the companion, which the launcher puts into the first layer of a Fabric 1.21.1 module ----

  const laterDir = (dataDir, moduleId, layerId) => join(dataDir, 'module_mods', LATER, moduleId, 'layers', layerId, 'enabled');
  const threeEmpty = () => {
    const m = moduleDef('E', ['A', 'B', 'C'], { name: 'Empty', layerMode: 'inherit' });
    m.layers.forEach((l, i) => (l.inheritBelow = i > 0));
    return m;
  };

  it('leaving inherit on layers the user left empty asks nothing: the companion\'s copies are not the user\'s mods', async () => {
    await withEditor(
      { width: 1700, height: 940 },
      async ({ page, dataDir }) => {
        await toInstalled(page);
        // Listing the first layer puts the companion there; showing the top layer copies it up.
        await eventually(() => assert.deepEqual(jarsIn(laterDir(dataDir, 'E', 'A')), [COMPANION]));
        await page.getByTestId('layer-bar').locator('[data-layer-id="C"] .name').click();
        await eventually(() => {
          assert.deepEqual(jarsIn(laterDir(dataDir, 'E', 'B')), [COMPANION]);
          assert.deepEqual(jarsIn(laterDir(dataDir, 'E', 'C')), [COMPANION]);
        });
        await page.getByTestId('installed-empty').waitFor();
        await page.getByTitle('Change layer selection mode').click();
        await page.getByTestId('mode-menu').getByRole('menuitem', { name: 'Single' }).click();
        await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].layerMode === 'single', LATER_KEY);
        assert.equal(await page.getByTestId('mode-switch-dialog').count(), 0, 'no question about removing mods');
        // The companion stays where the launcher and the copies put it.
        assert.deepEqual(jarsIn(laterDir(dataDir, 'E', 'C')), [COMPANION]);
      },
      { version: LATER, modules: [threeEmpty()] },
    );
  });

  it('the first install from Browse into a new layer shows the companion\'s card: the listing after the install put its jar into the layer', async () => {
    await withEditor(
      { width: 1700, height: 940 },
      async ({ page, dataDir }) => {
        const stored = () => page.evaluate((k) => JSON.parse(localStorage.getItem(k))[0], LATER_KEY);
        await page.getByTestId('layer-bar').getByTitle('Add layer').click();
        await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].activeLayerIndex === 1, LATER_KEY);
        const added = (await stored()).layers[1].id;
        await toBrowse(page);
        await page.getByRole('textbox', { name: 'Search Modrinth' }).fill('zeta');
        const hit = page.getByTestId('browse-hit').filter({ hasText: 'Zeta Newer' });
        await hit.getByRole('button', { name: 'Install' }).click();
        await eventually(async () => {
          assert.deepEqual(jarsIn(laterDir(dataDir, 'N', added)), ['fabapi-1.0.0.jar', 'newonly-1.0.0.jar', COMPANION]);
          assert.equal(await page.evaluate(() => localStorage.getItem('tolvex:install-queue-remaining')), '0');
        });
        await hit.getByRole('button', { name: 'Installed' }).waitFor();

        await toInstalled(page);
        const card = (file) => page.locator(`[data-testid="installed-row"][data-filename="${file}"]`);
        await card('newonly-1.0.0.jar').waitFor();
        await card('fabapi-1.0.0.jar').waitFor();
        // The jar the launch takes from the layer has its card, under the launcher's own heading.
        await card(COMPANION).waitFor();
        await page.getByTestId('launcher-mods').waitFor();
        await page.screenshot({ path: screenshotPath('mods-new-layer-companion-1700x940') });
      },
      { version: LATER, modules: [moduleDef('N', ['N0'], { name: 'New pack' })] },
    );
  });

  for (const on of [true, false]) {
    it(`with the companion ${on ? 'on' : 'switched off in Settings'}, Ctrl+A and Delete count only the user's two mods${on ? '' : ', and its card is gone'}`, async () => {
      const pack = withRefs(moduleDef('M', ['L0'], { name: 'Two mods' }), ['SODIUMX', 'FILL00']);
      await withEditor(
        { width: 1700, height: 940 },
        async ({ page, dataDir }) => {
          await toInstalled(page);
          const rows = page.getByTestId('installed-row');
          await page.locator('[data-testid="installed-row"][data-filename="sodiumx.jar"]').waitFor();
          await page.locator('[data-testid="installed-row"][data-filename="fill00.jar"]').waitFor();
          // The launcher has put its companion into the layer either way.
          await eventually(() => assert.ok(jarsIn(laterDir(dataDir, 'M', 'L0')).includes(COMPANION)));
          const companionCard = page.locator(`[data-testid="installed-row"][data-filename="${COMPANION}"]`);
          // The listing that brought the two rows lists the companion too.
          if (on) await companionCard.waitFor();
          else {
            assert.equal(await companionCard.count(), 0);
            assert.equal(await page.getByTestId('launcher-mods').count(), 0);
          }
          assert.equal(await rows.count(), on ? 3 : 2);
          await page.evaluate(() => document.activeElement?.blur());
          await page.keyboard.press('Control+a');
          await page.getByTestId('selection-bar').getByText('2 selected').waitFor();
          assert.equal(await page.locator('[data-testid="installed-row"].selected').count(), 2);
          await page.screenshot({ path: screenshotPath(`mods-select-all-companion-${on ? 'on' : 'off'}-1700x940`) });
          await page.keyboard.press('Delete');
          const dialog = page.getByTestId('delete-mods-dialog');
          await dialog.getByText(`2 selected mods will be removed from ${LATER}.`).waitFor();
          await page.keyboard.press('Escape');
          await dialog.waitFor({ state: 'detached' });
        },
        {
          version: LATER,
          modules: [pack],
          storage: on ? {} : { 'tolvex-companion-mod-enabled': '0' },
          folders: (dataDir) => writeLayer(dataDir, LATER, 'M', 'L0', ['SODIUMX', 'FILL00']),
        },
      );
    });
  }

  // ---- a job of another version than the one selected ----

  it('a mod queued on 1.21.1 survives a restart with 1.20.1 selected: it arrives in its module, and shows there once 1.21.1 is chosen again', async () => {
    const job = {
      hit: { project_id: 'NEWONLY', title: 'Zeta Newer', description: `queued on ${LATER}` },
      gameVersion: LATER,
      loader: 'fabric',
      mcVersionId: LATER,
      attempts: 0,
      status: 'pending',
      moduleId: 'N',
      layerIndex: 0,
      layerId: 'N0',
    };
    await withSession(
      browser,
      { TOLVEX_MODRINTH_API_BASE: catalogue.api, TOLVEX_RETRY_PAUSE_MS: '10' },
      {
        probeUrl: probe.url,
        storage: {
          ...versionCaches(),
          'tolvex-selected-version': VERSION,
          'tolvex-active-loader': 'fabric',
          [KEY]: JSON.stringify([moduleDef('M', ['L0'])]),
          [LATER_KEY]: JSON.stringify([moduleDef('N', ['N0'], { name: 'Later pack' })]),
          'tolvex:install-queue:v2': JSON.stringify({ savedAt: Date.now(), jobs: [job], desiredEnabled: [] }),
          'tolvex:install-queue-remaining': '1',
        },
      },
      async ({ page, host }) => {
        const dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
        await signInOffline(page);
        await page.getByTestId('version-button').getByText(VERSION, { exact: true }).waitFor();
        const stored = (key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
        await eventually(async () => {
          assert.ok(jarsIn(laterDir(dataDir, 'N', 'N0')).includes('newonly-1.0.0.jar'), 'the file is in its layer');
          // With the Fabric API, which the core brings along for a Fabric mod.
          assert.deepEqual([...(await stored(LATER_KEY))[0].layers[0].modProjectIds].sort(), ['NEWONLY', FABRIC_API].sort());
          assert.equal(await page.evaluate(() => localStorage.getItem('tolvex:install-queue-remaining')), '0');
        }, 30_000);
        assert.deepEqual((await stored(KEY))[0].layers[0].modProjectIds, [], "the selected version's module is not touched");

        await page.getByTestId('version-button').click();
        await page.getByTestId('version-picker').getByRole('button', { name: new RegExp(`^${LATER.replaceAll('.', '\\.')}`) }).click();
        await page.getByTestId('version-button').getByText(LATER, { exact: true }).waitFor();
        await page.getByRole('button', { name: 'Modules', exact: true }).click();
        await page.getByTestId('module-card').filter({ hasText: 'Later pack' }).click();
        await toInstalled(page);
        await page.locator('[data-testid="installed-row"][data-filename="newonly-1.0.0.jar"]').waitFor();
      },
    );
  });

  // ---- failures said as they are ----

  it('a catalogue on a closed port is a failed search with Retry, not an empty result (1100×700 at 150 %)', async () => {
    await withEditor(
      { width: 1100, height: 700 },
      async ({ page }) => {
        await toBrowse(page);
        const failed = page.getByTestId('browse-failed');
        await failed.getByText('The search could not be loaded').waitFor();
        assert.match(await failed.textContent(), /127\.0\.0\.1:9/);
        assert.equal(await page.getByText('No popular mods found').count(), 0);
        await page.getByRole('textbox', { name: 'Search Modrinth' }).fill('sodium');
        // The failure of the search for the text (the core names the address it asked).
        await failed.getByText(/query=sodium/).waitFor();
        assert.equal(await page.getByText('No mods found').count(), 0);
        await page.evaluate(() => document.fonts.ready);
        await failed.getByRole('button', { name: 'Retry' }).scrollIntoViewIfNeeded();
        await page.screenshot({ path: screenshotPath('mods-browse-failed-1100x700-150') });
        const found = await auditPage(page);
        assert.deepEqual([...found.layout, ...found.contrast], [], 'nothing cut, covered or too faint');
        // The port is still closed: Retry ends in the same failure.
        await failed.getByRole('button', { name: 'Retry' }).click();
        await failed.getByText('The search could not be loaded').waitFor();
      },
      { hostEnv: { TOLVEX_MODRINTH_API_BASE: 'http://127.0.0.1:9/v2' }, storage: { 'tolvex-ui-scale': '150' } },
    );
  });

  it('a catalogue that drops the connection and comes back: the failure, then the hits after Retry', async () => {
    catalogue.setDown(true);
    try {
      await withEditor({ width: 1700, height: 940 }, async ({ page }) => {
        await toBrowse(page);
        await page.getByRole('textbox', { name: 'Search Modrinth' }).fill('sodium');
        // The failure of the typed search, not the one of the list shown on opening, which a busy
        // machine may still show when the typed search starts (it would then end in hits on its own,
        // with no Retry left to press).
        const failed = page.getByTestId('browse-failed').filter({ hasText: 'query=sodium' });
        await failed.waitFor();
        catalogue.setDown(false);
        await failed.getByRole('button', { name: 'Retry' }).click();
        await page.getByTestId('browse-hit').filter({ hasText: 'Sodium Extra' }).waitFor();
        assert.equal(await failed.count(), 0);
      });
    } finally {
      catalogue.setDown(false);
    }
  });

  it('offline, the version rows of a mod\'s details show the front end\'s failure with "Error: "', async () => {
    await withEditor(
      { width: 1700, height: 940 },
      async ({ page }) => {
        await toInstalled(page);
        const row = page.locator('[data-testid="installed-row"][data-filename="sodiumx.jar"]');
        await row.getByTitle('View mod details').click();
        const details = page.getByTestId('mod-details');
        await details.getByText('Error: No internet connection', { exact: true }).waitFor();
        await page.screenshot({ path: screenshotPath('mods-details-offline-1700x940') });
      },
      {
        modules: [withRefs(moduleDef('M', ['L0']), ['SODIUMX'])],
        probeUrl: 'http://127.0.0.1:9',
        folders: (dataDir) => writeLayer(dataDir, VERSION, 'M', 'L0', ['SODIUMX']),
      },
    );
  });
});

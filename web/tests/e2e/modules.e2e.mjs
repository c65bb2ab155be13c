import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { layer, moduleDef } from './modules-fixture.mjs';
import { eventually, launchBrowser, screenshotPath, signInOffline, startProbeServer, testHostPath, withSession } from './harness.mjs';

// The modules screen against the real core: the board, the editor heading and icon picker, the
// layer bar and the three layer modes with their copies and removals checked in the layer folders.
// The version is 1.20.1, which gets no companion jar, so every folder holds only what a test puts there.
const skip = testHostPath() ? false : 'tolvex-test-host is not built';
const VERSION = '1.20.1';
const KEY = `tolvex-modules:v3:${VERSION}:fabric`;


/** The enabled folder of a layer, as the core names it. */
const enabledDir = (dataDir, moduleId, layerId) => join(dataDir, 'module_mods', VERSION, moduleId, 'layers', layerId, 'enabled');

/** A layer folder holding catalogue mods (a jar and its record each) and, optionally, loose jars. */
function writeLayer(dataDir, moduleId, layerId, projects, looseJars = []) {
  const dir = enabledDir(dataDir, moduleId, layerId);
  mkdirSync(dir, { recursive: true });
  const records = projects.map((p) => {
    writeFileSync(join(dir, `${p}.jar`), `jar of ${p}`);
    return {
      filename: `${p}.jar`,
      project_id: p,
      title: p.toUpperCase(),
      author: null,
      icon_url: null,
      loader: 'fabric',
      loaders: ['fabric'],
      required_deps: [],
      version_id: null,
      version_number: '1.0.0',
      date_published: null,
    };
  });
  writeFileSync(join(dir, 'modrinth_metadata.json'), JSON.stringify(records, null, 2));
  for (const jar of looseJars) writeFileSync(join(dir, jar), `hand placed ${jar}`);
}

const jars = (dataDir, moduleId, layerId) => {
  const dir = enabledDir(dataDir, moduleId, layerId);
  return existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.jar')).sort() : [];
};

describe('modules screen', { skip }, () => {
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

  /** A signed-in page on the modules board of 1.20.1, with the given module list and layer folders. */
  async function withModules(options, body) {
    const storage = { 'tolvex-selected-version': VERSION, 'tolvex-active-loader': 'fabric', ...(options.storage ?? {}) };
    if (options.modules) storage[KEY] = JSON.stringify(options.modules);
    let dataDir;
    const prepare = async (host) => {
      dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
      options.folders?.(dataDir);
    };
    await withSession(
      browser,
      { TOLVEX_MODRINTH_API_BASE: 'http://127.0.0.1:9/v2' },
      { probeUrl: probe.url, storage, ...(options.size ?? {}), prepare },
      async (session) => {
        const { page } = session;
        await signInOffline(page);
        await page.getByRole('button', { name: 'Modules', exact: true }).click();
        await page.getByTestId('page-modules').waitFor();
        await body({ ...session, dataDir });
      },
    );
  }

  const stored = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), KEY);
  const cards = (page) => page.getByTestId('module-card');
  const cardIds = (page) => cards(page).evaluateAll((els) => els.map((e) => e.dataset.moduleId));
  const back = (page) => page.getByRole('button', { name: 'Back' });

  /** Presses the mouse on `from`, moves by (dx, dy) in small steps and releases. */
  async function dragBy(page, locator, dx, dy) {
    const box = await locator.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy, { steps: 12 });
    await page.mouse.up();
  }

  for (const size of [
    { width: 1700, height: 940 },
    { width: 1100, height: 700 },
  ]) {
    it(`board and editor at ${size.width}×${size.height}`, async () => {
      const modules = ['Performance', 'Building', 'PvP', 'Quality of life', ''].map((name, i) =>
        moduleDef(`m${i}`, name, [layer(`l${i}`, 'Default'), layer(`l${i}b`, 'Extras', [], false)], { enabled: i % 2 === 0, icon: ['mc:feather', 'mc:brick', 'mc:diamond_sword', 'mc:book', 'bolt'][i] }),
      );
      await withModules({ modules, size }, async ({ page }) => {
        await cards(page).nth(4).waitFor();
        assert.equal(await cards(page).nth(4).locator('.card-name').textContent(), 'No Title');
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.equal(overflow, 0, 'no sideways scrolling');
        await page.screenshot({ path: screenshotPath(`modules-board-${size.width}x${size.height}`) });
        await cards(page).first().click();
        await page.getByRole('textbox', { name: 'Module title' }).waitFor();
        assert.equal(await page.getByText(`${VERSION} module - Fabric`).count(), 1);
        await page.screenshot({ path: screenshotPath(`modules-editor-${size.width}x${size.height}`) });
        await page.getByTitle('Change module icon').click();
        await page.getByTestId('icon-picker').waitFor();
        await page.waitForFunction(() =>
          [...document.querySelectorAll('[data-testid="item-icons"] img')].slice(0, 8).every((i) => i.complete && i.naturalWidth === 16),
        );
        await page.screenshot({ path: screenshotPath(`modules-icon-picker-${size.width}x${size.height}`) });
      });
    });
  }

  it('creates, renames, opens and deletes modules; the folders stay', async () => {
    await withModules({ modules: [] }, async ({ page, dataDir }) => {
      await page.getByText('You do not have any modules yet.').waitFor();
      await page.getByTestId('add-module').click();
      const title = page.getByRole('textbox', { name: 'Module title' });
      await title.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Module title');
      // A new module opens on Browse while the install queue is empty.
      await page.getByTestId('browse-tab').waitFor();
      await title.pressSequentially('  My  pack ');
      await title.press('Enter');
      const [m] = await stored(page);
      assert.equal(m.name, 'My  pack');
      assert.match(m.id, /^custom-\d+$/);
      assert.equal(m.layers[0].id, `layer-${m.id.slice(7)}-0`);
      await back(page).click();
      await cards(page).first().getByText('My  pack').waitFor();

      // Deleting asks first; Cancel keeps it, Delete removes the definition only.
      writeLayer(dataDir, m.id, m.layers[0].id, ['keep']);
      await cards(page).first().getByTitle('Delete').click();
      const dialog = page.getByTestId('delete-module-dialog');
      await dialog.getByText('My  pack will be removed from this version.').waitFor();
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await cards(page).count(), 1);
      await cards(page).first().getByTitle('Delete').click();
      await page.keyboard.press('Enter');
      await page.getByText('You do not have any modules yet.').waitFor();
      assert.deepEqual(await stored(page), []);
      assert.deepEqual(jars(dataDir, m.id, m.layers[0].id), ['keep.jar']);
    });
  });

  it('a press that moves 12 px or less opens the module; a longer drag reorders', async () => {
    const modules = ['A', 'B', 'C'].map((n) => moduleDef(n, n, [layer(`${n}0`, 'Default')]));
    await withModules({ modules }, async ({ page }) => {
      await cards(page).nth(2).waitFor();
      // Dragging C onto the first slot makes it first.
      const first = await cards(page).first().boundingBox();
      const third = await cards(page).nth(2).boundingBox();
      await dragBy(page, cards(page).nth(2), first.x + 10 - third.x, first.y + 10 - third.y);
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].id === 'C', KEY);
      assert.deepEqual(await cardIds(page), ['C', 'A', 'B']);
      // Dropping past the last card makes it last.
      await dragBy(page, cards(page).first(), 900, 0);
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[2].id === 'C', KEY);
      assert.deepEqual(await cardIds(page), ['A', 'B', 'C']);
      const logs = await page.evaluate(() => window.__tolvexLogs().map((e) => e.action));
      assert.ok(logs.includes('module.drag_drop') && logs.includes('module_drag.start'), 'the drag was logged and the shell told');
      // A wobble of 8 px is a click.
      await dragBy(page, cards(page).nth(1), 6, 5);
      await page.getByRole('textbox', { name: 'Module title' }).waitFor();
      assert.equal(await page.getByRole('textbox', { name: 'Module title' }).inputValue(), 'B');
      assert.deepEqual((await stored(page)).map((m) => m.id), ['A', 'B', 'C']);
    });
  });

  // Against the Windows core under wine (scripts/test-windows.sh) a real dialog would give a Windows
  // path: the file is named as wine's Z: drive shows it.
  const corePath = process.env.TOLVEX_WINDOWS_TEST_HOST_EXE ? (p) => `Z:${p.replaceAll('/', '\\')}` : (p) => p;
  it('the icon filter, recents and Remove', async () => {
    await withModules({ modules: [moduleDef('m', 'Icons', [layer('l0', 'Default')])] }, async ({ page, host }) => {
      await cards(page).first().click();
      await page.getByTitle('Change module icon').click();
      const picker = page.getByTestId('icon-picker');
      const items = picker.getByTestId('item-icons').locator('button');
      assert.equal(await items.count(), 792);
      await picker.getByPlaceholder('Filter...').fill('  golden   SW ');
      assert.deepEqual(await items.evaluateAll((els) => els.map((e) => e.dataset.icon)), ['mc:golden_sword']);
      assert.equal(await items.first().getAttribute('title'), 'golden sword');
      // The item picture is served from the embedded table.
      const png = await page.evaluate(async () => (await fetch('/mc-icons/golden_sword.png')).headers.get('content-type'));
      assert.equal(png, 'image/png');
      await items.first().click();
      await picker.waitFor({ state: 'detached' });
      assert.equal((await stored(page))[0].icon, 'mc:golden_sword');
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('tolvex:recent-module-icons:v1'))), ['mc:golden_sword']);

      await page.getByTitle('Change module icon').click();
      await picker.getByTestId('recent-icons').locator('button').first().waitFor();
      await picker.getByRole('button', { name: 'Remove' }).click();
      assert.equal((await stored(page))[0].icon, 'hand');
      assert.equal(await page.getByTitle('Change module icon').locator('.tolvex-icon').textContent(), 'back_hand');

      // An address.
      await page.getByTitle('Change module icon').click();
      await picker.getByRole('tab', { name: 'Upload' }).click();
      await picker.getByPlaceholder('Paste image URL...').fill('  http://127.0.0.1:9/icon.png ');
      await picker.getByRole('button', { name: 'Use' }).click();
      assert.equal((await stored(page))[0].icon, 'url:http://127.0.0.1:9/icon.png');
      // A file picked in the dialog, shown through the shell's picked-image route; another path is refused.
      const onDisk = join(host.dataHome, 'my icon.png');
      const file = corePath(onDisk);
      writeFileSync(onDisk, Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' + '1f15c4890000000d4944415478da63f8cfc0f01f0005000201' + 'e2d3b2690000000049454e44ae426082', 'hex'));
      await fetch(`${host.url}/__test/dialog`, { method: 'POST', body: JSON.stringify(file) });
      await page.getByTitle('Change module icon').click();
      await picker.getByRole('tab', { name: 'Upload' }).click();
      await picker.getByRole('button', { name: 'Choose image from computer' }).click();
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].icon.startsWith('file:'), KEY);
      assert.equal((await stored(page))[0].icon, `file:${file}`);
      const state = await host.state();
      assert.deepEqual(state.dialogs.at(-1).options.filters, [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }]);
      assert.equal(state.dialogs.at(-1).options.title, 'Change module icon');
      const img = page.getByTitle('Change module icon').locator('img');
      await page.waitForFunction(() => document.querySelector('.icon-button img')?.naturalWidth === 1);
      assert.match(await img.getAttribute('src'), /^\/__tolvex\/picked-image\?path=/);
      const other = await fetch(`${host.url}/__tolvex/picked-image?path=${encodeURIComponent(corePath(join(host.dataHome, 'TolvexLauncher', 'selected_loader.txt')))}`);
      assert.equal(other.status, 404);
    });
  });

  it('layer tabs: add, rename, delete, and a press on the active layer switches the module off', async () => {
    const pick = ({ enabled, activeLayerIndex, activeLayerIndices }) => ({ enabled, activeLayerIndex, activeLayerIndices });
    await withModules({ modules: [moduleDef('m', 'Layers', [layer('l0', 'Default')])] }, async ({ page }) => {
      await cards(page).first().click();
      const bar = page.getByTestId('layer-bar');
      await bar.getByTitle('Add layer').click();
      const field = bar.getByRole('textbox', { name: 'Layer name' });
      await field.waitFor();
      assert.equal(await field.inputValue(), 'Layer 2');
      await field.fill('Shaders');
      await field.press('Enter');
      let [m] = await stored(page);
      assert.deepEqual(m.layers.map((l) => l.name), ['Default', 'Shaders']);
      assert.equal(m.activeLayerIndex, 1);
      assert.equal(m.enabled, true);
      // Pressing the active layer switches the module off; pressing it again on.
      await page.waitForTimeout(450);
      await bar.getByText('Shaders').click();
      assert.equal((await stored(page))[0].enabled, false);
      await page.waitForTimeout(450);
      await bar.getByText('Shaders').click();
      assert.equal((await stored(page))[0].enabled, true);
      // Escape ends a rename without change.
      await page.waitForTimeout(450);
      await bar.getByText('Default').dblclick();
      await field.fill('Nope');
      await field.press('Escape');
      assert.equal((await stored(page))[0].layers[0].name, 'Default');
      // A double press is a rename only: on another tab or on the active one, the module stays on
      // with the same layer active.
      assert.deepEqual(pick(...(await stored(page))), { enabled: true, activeLayerIndex: 1, activeLayerIndices: [1] });
      await page.waitForTimeout(450);
      await bar.getByText('Shaders').dblclick();
      await field.waitFor();
      await field.press('Escape');
      assert.deepEqual(pick(...(await stored(page))), { enabled: true, activeLayerIndex: 1, activeLayerIndices: [1] });
      // Two separate presses within the double-press time are a rename too.
      await page.waitForTimeout(450);
      await bar.getByText('Shaders').click();
      await bar.getByText('Shaders').click({ delay: 0 });
      await field.waitFor();
      await field.press('Escape');
      assert.deepEqual(pick(...(await stored(page))), { enabled: true, activeLayerIndex: 1, activeLayerIndices: [1] });
      // Removing asks; Escape closes the dialog, Delete removes the definition.
      await bar.locator('[data-layer-id="l0"]').getByTitle('Remove layer').click();
      await page.getByTestId('delete-layer-dialog').getByText('Default will be removed from this module.').waitFor();
      await page.keyboard.press('Escape');
      await page.getByTestId('delete-layer-dialog').waitFor({ state: 'detached' });
      await bar.locator('[data-layer-id="l0"]').getByTitle('Remove layer').click();
      await page.getByTestId('delete-layer-dialog').getByRole('button', { name: 'Delete' }).click();
      [m] = await stored(page);
      assert.deepEqual(m.layers.map((l) => l.name), ['Shaders']);
      assert.equal(await bar.getByTitle('Remove layer').count(), 0);
      await page.screenshot({ path: screenshotPath('modules-layers-1700x940') });
    });
  });

  it('the three modes: entering inherit copies upward, leaving it removes the copies, single and multi never ask', async () => {
    const modules = [moduleDef('m', 'Modes', [layer('A', 'A', ['x']), layer('B', 'B', ['y']), layer('C', 'C', ['z'])])];
    const folders = (d) => {
      writeLayer(d, 'm', 'A', ['x']);
      writeLayer(d, 'm', 'B', ['y']);
      writeLayer(d, 'm', 'C', ['z']);
    };
    await withModules({ modules, folders }, async ({ page, dataDir }) => {
      await cards(page).first().click();
      await page.getByTestId('installed-row').first().waitFor();
      const modeButton = page.getByTitle('Change layer selection mode');
      const choose = async (label) => {
        await modeButton.click();
        await page.getByTestId('mode-menu').getByRole('menuitem', { name: label }).click();
      };

      await choose('Multi');
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].layerMode === 'multi', KEY);
      assert.equal(await page.getByTestId('mode-switch-dialog').count(), 0);
      await choose('Single');
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].layerMode === 'single', KEY);

      await choose('Inherit');
      const dialog = page.getByTestId('mode-switch-dialog');
      await dialog.getByText('Switch to Inherit?').waitFor();
      await dialog.getByText('This will copy 3 mods from lower layers into the layers above them, so each layer physically has everything it inherits.').waitFor();
      await page.screenshot({ path: screenshotPath('modules-mode-switch-1700x940') });
      await dialog.getByRole('button', { name: 'Continue' }).click();
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].layerMode === 'inherit', KEY);
      assert.deepEqual(jars(dataDir, 'm', 'A'), ['x.jar']);
      assert.deepEqual(jars(dataDir, 'm', 'B'), ['x.jar', 'y.jar']);
      assert.deepEqual(jars(dataDir, 'm', 'C'), ['x.jar', 'y.jar', 'z.jar']);
      const [m] = await stored(page);
      assert.deepEqual(m.layers.map((l) => l.inheritBelow), [false, true, true]);

      // Cancel drops the plan and changes nothing.
      await choose('Single');
      await dialog.getByText('This will remove 3 mods that were only present because of inheritance, leaving each layer with just what it actually owns.').waitFor();
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.equal((await stored(page))[0].layerMode, 'inherit');
      assert.deepEqual(jars(dataDir, 'm', 'C'), ['x.jar', 'y.jar', 'z.jar']);

      // Enter confirms.
      await choose('Single');
      await dialog.getByText('Switch to Single?').waitFor();
      await page.keyboard.press('Enter');
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].layerMode === 'single', KEY);
      assert.deepEqual(jars(dataDir, 'm', 'A'), ['x.jar']);
      assert.deepEqual(jars(dataDir, 'm', 'B'), ['y.jar']);
      assert.deepEqual(jars(dataDir, 'm', 'C'), ['z.jar']);
    });
  });

  it('a reorder in inherit mode recalculates the copies and keeps a jar placed by hand', async () => {
    const inherit = (id, name, ids, i) => layer(id, name, ids, i > 0);
    const modules = [
      moduleDef('m', 'Reorder', [inherit('A', 'A', ['x'], 0), inherit('B', 'B', ['y'], 1), inherit('C', 'C', ['z'], 2)], { layerMode: 'inherit' }),
    ];
    const folders = (d) => {
      writeLayer(d, 'm', 'A', ['x']);
      // B holds its own y, the copy of x, and a jar the user dropped into the folder by hand.
      writeLayer(d, 'm', 'B', ['y', 'x'], ['hand-made.jar']);
      writeLayer(d, 'm', 'C', ['z', 'x', 'y']);
    };
    await withModules({ modules, folders }, async ({ page, dataDir }) => {
      await cards(page).first().click();
      await page.getByTestId('installed-row').first().waitFor();
      const bar = page.getByTestId('layer-bar');
      // Drag A to the far right: the order becomes B, C, A.
      // Short tabs are mostly close button; the press goes on the name.
      const a = bar.locator('[data-layer-id="A"] .name');
      const c = await bar.locator('[data-layer-id="C"]').boundingBox();
      const abox = await a.boundingBox();
      await dragBy(page, a, c.x + c.width + 20 - abox.x, 0);
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].layers.map((l) => l.id).join() === 'B,C,A', KEY);
      // B is now the bottom layer: the copy of x goes, the hand-placed jar stays.
      await eventually(() => assert.deepEqual(jars(dataDir, 'm', 'B'), ['hand-made.jar', 'y.jar']));
      await page.waitForFunction(() => !document.querySelector('[data-testid="recalculating"]'));
      // The layers above take the hand-placed jar along with the rest of B's folder; the copy of x
      // that C held for A, which is no longer below it, goes.
      await eventually(() => assert.deepEqual(jars(dataDir, 'm', 'C'), ['hand-made.jar', 'y.jar', 'z.jar']));
      await eventually(() => assert.deepEqual(jars(dataDir, 'm', 'A'), ['hand-made.jar', 'x.jar', 'y.jar', 'z.jar']));
      const [m] = await stored(page);
      assert.deepEqual(m.layers.map((l) => l.inheritBelow), [false, true, true]);
      assert.equal(m.activeLayerIndex, 2, 'the pressed layer moved with its tab');

      // A drag released after 8 px is a press, not a reorder.
      await page.waitForTimeout(450);
      await dragBy(page, bar.locator('[data-layer-id="B"] .name'), 8, 0);
      const after = await stored(page);
      assert.deepEqual(after[0].layers.map((l) => l.id), ['B', 'C', 'A']);
      assert.equal(after[0].activeLayerIndex, 0);
    });
  });

  it('vanilla shows only the notice', async () => {
    const folders = (d) => {
      mkdirSync(d, { recursive: true });
      writeFileSync(join(d, 'selected_loader.txt'), 'vanilla');
    };
    await withModules({ modules: [], folders, storage: { 'tolvex-active-loader': 'vanilla' } }, async ({ page }) => {
      await page.getByTestId('vanilla-notice').getByText('Vanilla has no mod loader — modules are disabled.').waitFor();
      assert.equal(await page.getByTestId('add-module').count(), 0);
    });
  });
});

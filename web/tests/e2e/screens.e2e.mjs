import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { writeLayerFolder } from './catalogue-fake.mjs';
import { repoRoot, screenshotPath, signInOffline, suiteBrowser, testHostPath, withSession } from './harness.mjs';
import { layer, moduleDef } from './modules-fixture.mjs';

// The screens in the small window and at the large interface scale: the module editor's heading
// after a scroll, the dashboard's chips and layer menus, the popovers' keyboard, the first start
// without a version list, and the companion's place in a new layer's list.
const skip = testHostPath() ? false : 'tolvex-test-host is not built';
const VERSION = '1.20.1';
const KEY = (version) => `tolvex-modules:v3:${version}:fabric`;
const SMALL = { width: 1100, height: 700 };

const mods = (n) => Array.from({ length: n }, (_, i) => ({ project: `MOD${i}`, file: `mod${i}-1.0.0.jar`, title: `Mod number ${i}` }));

/** The version manifest sample, served from loopback; `failing` answers 503 until it is cleared. */
async function startManifest() {
  const text = readFileSync(join(repoRoot, 'tests/data/mojang/version_manifest_v2.json'), 'utf8');
  const state = { failing: true };
  const server = createServer((req, res) => {
    req.resume();
    if (state.failing) {
      res.writeHead(503, { 'Content-Type': 'text/plain' });
      return res.end('down for maintenance');
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(text);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}/manifest.json`, state, close: () => new Promise((ok) => server.close(ok)) };
}

describe('the screens in the small window and at 150 %', { skip }, () => {
  const suite = suiteBrowser();

  async function session({ scale = 100, modules = [], version = VERSION, folders, hostEnv = {}, storage = {} }, body) {
    const seeded = {
      'tolvex-ui-scale': String(scale),
      'tolvex-selected-version': version,
      'tolvex-active-loader': 'fabric',
      [KEY(version)]: JSON.stringify(modules),
      ...storage,
    };
    let dataDir;
    const prepare = async (host) => {
      dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
      folders?.(dataDir);
    };
    await withSession(suite.browser, hostEnv, { probeUrl: suite.probe.url, ...SMALL, storage: seeded, prepare }, async (s) => {
      await signInOffline(s.page);
      await body({ ...s, dataDir });
    });
  }

  const openEditor = async (page, id) => {
    await page.getByRole('button', { name: 'Modules', exact: true }).click();
    await page.locator(`[data-testid="module-card"][data-module-id="${id}"]`).click();
    await page.getByRole('textbox', { name: 'Module title' }).waitFor();
  };

  for (const scale of [100, 150]) {
    it(`the editor's heading turns compact once after one wheel notch and keeps clear of the layer bar (${scale} %)`, async () => {
      const modules = [moduleDef('M', 'Performance', [layer('L0', 'Default', mods(30).map((m) => m.project)), layer('L1', 'Extras')])];
      const folders = (dataDir) => writeLayerFolder(dataDir, VERSION, 'M', 'L0', mods(30));
      await session({ scale, modules, folders }, async ({ page }) => {
        await openEditor(page, 'M');
        await page.getByTestId('installed-row').nth(29).waitFor({ state: 'attached' });
        const heading = page.getByTestId('editor-heading');
        // Every change of the heading's state is counted from here on.
        await heading.evaluate((el) => {
          window.__headingChanges = [];
          new MutationObserver(() => window.__headingChanges.push(el.classList.contains('compact'))).observe(el, { attributes: true, attributeFilter: ['class'] });
        });
        // Where the content under the heading starts in the page (not on the screen), and the
        // scroll position.
        const scroller = () => page.evaluate(() => {
          const s = document.querySelector('[data-testid="page-modules"]').closest('.page-scroll');
          const below = document.querySelector('[data-testid="tab-switch"]');
          return { top: s.scrollTop, below: below.getBoundingClientRect().top + s.scrollTop };
        });
        const before = await scroller();
        const list = await page.getByTestId('installed-cards').boundingBox();
        await page.mouse.move(list.x + list.width / 2, Math.min(list.y + 40, SMALL.height - 20));
        await page.mouse.wheel(0, 100);
        await page.waitForFunction(() => document.querySelector('[data-testid="editor-heading"]').classList.contains('compact'));
        // A heading that changes the page's height flips back and forth for as long as one looks;
        // half a second shows it many times over.
        await page.waitForTimeout(500);
        assert.deepEqual(await page.evaluate(() => window.__headingChanges), [true]);
        const afterScroll = await scroller();
        assert.ok(afterScroll.top > 24, `scrolled ${afterScroll.top} px`);
        assert.equal(afterScroll.below, before.below, 'the compact heading leaves what follows it where it was');

        // The layer bar sits under the heading, whole, not under its edge.
        const head = await heading.boundingBox();
        const bar = await page.getByTestId('layer-bar').boundingBox();
        assert.ok(bar.y >= head.y + head.height - 0.5, `layer bar top ${bar.y} under heading bottom ${head.y + head.height}`);
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: screenshotPath(`editor-after-scroll-1100x700-${scale}`) });

        // Back at the top the heading is full again, once.
        await page.mouse.wheel(0, -400);
        await page.waitForFunction(() => !document.querySelector('[data-testid="editor-heading"]').classList.contains('compact'));
        await page.waitForTimeout(500);
        assert.deepEqual(await page.evaluate(() => window.__headingChanges), [true, false]);
        const top = await heading.boundingBox();
        const barAtTop = await page.getByTestId('layer-bar').boundingBox();
        assert.ok(barAtTop.y >= top.y + top.height - 0.5, 'at the top the heading does not cover the layer bar either');
      });
    });
  }

  /** Whether `box` lies inside the part of the window that the page's scroll box shows. */
  const shownArea = (page) =>
    page.evaluate(() => {
      const r = document.querySelector('.page-scroll').getBoundingClientRect();
      return { left: Math.max(0, r.left), right: Math.min(innerWidth, r.right), top: Math.max(0, r.top), bottom: Math.min(innerHeight, r.bottom) };
    });
  const assertInside = (box, area, what) => {
    assert.ok(box.x >= area.left && box.x + box.width <= area.right, `${what} spans ${box.x} to ${box.x + box.width} across ${area.left} to ${area.right}`);
    assert.ok(box.y >= area.top && box.y + box.height <= area.bottom, `${what} spans ${box.y} to ${box.y + box.height} down ${area.top} to ${area.bottom}`);
  };

  for (const scale of [125, 150]) {
    it(`at ${scale} % the chips keep their names, every layer menu opens whole inside the window, and the ad card keeps its button`, async () => {
      const names = ['Performance', 'Quality of life', 'Building', 'PvP practice', 'Shaders'];
      const modules = names.map((n, i) =>
        moduleDef(`c${i}`, n, [layer(`c${i}a`, 'Default layer'), layer(`c${i}b`, 'Extras and more'), layer(`c${i}c`, 'Testing')], { enabled: i % 2 === 0 }),
      );
      // A version list that loads, so that nothing but the chips is on show.
      const manifest = await startManifest();
      manifest.state.failing = false;
      await session({ scale, modules, hostEnv: { TOLVEX_VERSION_MANIFEST_URL: manifest.url } }, async ({ page }) => {
        const chips = page.getByTestId('module-chip');
        await chips.nth(1).waitFor();
        await page.evaluate(() => document.fonts.ready);
        // Each shown chip's name is whole (none of these names needs an ellipsis at this size).
        const cut = await chips.evaluateAll((els) =>
          els.map((el) => el.querySelector('.name')).filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent),
        );
        assert.deepEqual(cut, []);
        await page.screenshot({ path: screenshotPath(`dashboard-1100x700-${scale}`) });

        // Each menu, its chip scrolled to the window's bottom edge and to its top: all of it is
        // in view, above its chip when there is no room below it.
        const count = await chips.count();
        for (let i = 0; i < count; i++) {
          for (const edge of ['bottom', 'top']) {
            await chips.nth(i).evaluate((el, e) => el.scrollIntoView({ block: e === 'bottom' ? 'end' : 'start' }), edge);
            await chips.nth(i).getByRole('button', { name: 'Switch layer' }).click();
            const menu = page.getByTestId('layer-menu');
            await menu.waitFor();
            const box = await menu.boundingBox();
            assertInside(box, await shownArea(page), `the layer menu of ${names[i]} (chip at the ${edge})`);
            assert.equal(await menu.getByRole('menuitemcheckbox').count(), 3);
            if (i === 0 && edge === 'bottom') await page.screenshot({ path: screenshotPath(`dashboard-layer-menu-1100x700-${scale}`) });
            await page.keyboard.press('Escape');
            await menu.waitFor({ state: 'detached' });
          }
        }

        const button = page.getByTestId('ad-rail').getByRole('button', { name: 'Manage in Settings' });
        const card = await page.getByTestId('ad-rail').locator('.card').boundingBox();
        const box = await button.boundingBox();
        assert.ok(box.x >= card.x && box.x + box.width <= card.x + card.width, 'the button lies inside its card');
        assert.ok(box.y >= card.y && box.y + box.height <= card.y + card.height, 'the button is not cut at the card\'s bottom');
        assert.ok(await button.evaluate((b) => b.scrollWidth <= b.clientWidth + 1), 'the button\'s text is not cut');
      }).finally(() => manifest.close());
    });
  }

  it('the chip grid fills each row from its first column', async () => {
    const names = ['One', 'Two', 'Three'];
    for (const count of [1, 2, 3]) {
      const modules = names.slice(0, count).map((n, i) => moduleDef(`g${i}`, n, [layer(`g${i}a`, 'Default')]));
      await session({ modules }, async ({ page }) => {
        const chips = page.getByTestId('module-chip');
        await chips.nth(count - 1).waitFor();
        const grid = await page.getByTestId('chip-grid').evaluate((el) => {
          const r = el.getBoundingClientRect();
          const style = getComputedStyle(el);
          return { left: r.left, right: r.right, tracks: style.gridTemplateColumns.split(' ').map(parseFloat), gap: parseFloat(style.columnGap) };
        });
        const columns = grid.tracks.length;
        assert.ok(columns >= 2, `the small window has room for ${columns} columns`);
        const boxes = await chips.evaluateAll((els) => els.map((el) => el.getBoundingClientRect().toJSON()));
        // Chip i stands in column i mod columns, counted from the grid's left edge, and the
        // columns reach across the box.
        for (const [i, b] of boxes.entries()) {
          const column = i % columns;
          const x = grid.left + grid.tracks.slice(0, column).reduce((sum, t) => sum + t + grid.gap, 0);
          assert.ok(Math.abs(b.x - x) < 1, `${count} chips: chip ${i + 1} starts at ${b.x}, column ${column + 1} at ${x}`);
        }
        const across = grid.tracks.reduce((sum, t) => sum + t, 0) + grid.gap * (columns - 1);
        assert.ok(Math.abs(across - (grid.right - grid.left)) < 1, `the columns span ${across} of ${grid.right - grid.left} px`);
        if (count === 1) await page.screenshot({ path: screenshotPath('dashboard-one-chip-1100x700') });
      });
    }
  });

  it('at 150 % the Modules board\'s cards grow with their names and stay inside the window', async () => {
    const names = ['Performance', 'Quality of life', 'Building', 'PvP practice', 'Shaders'];
    const modules = names.map((n, i) => moduleDef(`b${i}`, n, [layer(`b${i}a`, 'Default')]));
    await session({ scale: 150, modules }, async ({ page }) => {
      await page.getByRole('button', { name: 'Modules', exact: true }).click();
      const cards = page.getByTestId('module-card');
      await cards.nth(names.length - 1).waitFor();
      await page.evaluate(() => document.fonts.ready);
      const cut = await cards.evaluateAll((els) =>
        els.map((el) => el.querySelector('.card-name')).filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent),
      );
      assert.deepEqual(cut, [], 'no card name ends in an ellipsis');
      await page.screenshot({ path: screenshotPath('modules-board-1100x700-150') });
      const area = await shownArea(page);
      const add = page.getByRole('button', { name: 'New module' });
      const boxes = [...(await cards.evaluateAll((els) => els.map((el) => el.getBoundingClientRect().toJSON()))), (await add.evaluate((el) => el.getBoundingClientRect().toJSON()))];
      for (const [i, b] of boxes.entries()) {
        const what = i < names.length ? `the card of ${names[i]}` : 'the "+" tile';
        // 240 × 64 px at scale 1.
        assert.ok(Math.abs(b.width - 360) < 1 && Math.abs(b.height - 96) < 1, `${what} is ${b.width} × ${b.height}`);
        assert.ok(b.x >= area.left && b.x + b.width <= area.right, `${what} spans ${b.x} to ${b.x + b.width}`);
      }
      // The cards of a row do not overlap, the rows neither.
      for (let i = 1; i < boxes.length; i++) {
        const [a, b] = [boxes[i - 1], boxes[i]];
        assert.ok(b.y >= a.y + a.height || b.x >= a.x + a.width, `box ${i + 1} overlaps box ${i}`);
      }
    });
  });

  it('the "+" tile of the Modules board is named for what it does, in the accessibility tree', async () => {
    for (const modules of [[], [moduleDef('M', 'Performance', [layer('L0', 'Default')])]]) {
      await session({ modules }, async ({ page }) => {
        await page.getByRole('button', { name: 'Modules', exact: true }).click();
        const tile = page.getByTestId('add-module');
        await tile.waitFor();
        // The name the accessibility tree gives it, and where that name comes from: a tooltip
        // (title) is only a description that a screen reader may leave out.
        const cdp = await page.context().newCDPSession(page);
        const { nodes } = await cdp.send('Accessibility.getFullAXTree');
        const node = nodes.find((n) => n.role?.value === 'button' && n.name?.value === 'New module');
        assert.ok(node, `${modules.length} modules: a button named "New module"`);
        const source = node.name.sources.find((src) => src.value && !src.superseded);
        assert.notEqual(source?.attribute, 'title', `${modules.length} modules: the name comes from ${JSON.stringify(source)}, not from the tooltip`);
        await tile.click();
        await page.getByRole('textbox', { name: 'Module title' }).waitFor();
      });
    }
  });

  it('Bug Report lays out both log paths alike: under their names, from the left, broken between folders', async () => {
    // The host's data folder, and so both paths, two folders deeper, as a user's home folder
    // makes them long enough to wrap (each folder name still fits on a line at 150 %).
    const savedTmp = process.env.TMPDIR;
    const longTmp = mkdtempSync(join(tmpdir(), 'tolvex-bug-report-'));
    process.env.TMPDIR = join(longTmp, 'home-of-a-user-with-a-long-name');
    mkdirSync(process.env.TMPDIR);
    try {
      for (const scale of [100, 150]) {
        await session({ scale }, async ({ page }) => {
          await page.getByRole('button', { name: 'Settings', exact: true }).click();
          await page.getByRole('tab', { name: 'Bug Report', exact: true }).click();
          await page.evaluate(() => document.fonts.ready);
          const shape = (testid) =>
            page.getByTestId(testid).evaluate((el) => {
              const box = el.getBoundingClientRect();
              const name = el.closest('.row').querySelector('.name').getBoundingClientRect();
              const row = el.closest('.row').getBoundingClientRect();
              // Where each line of the text ends: the last character before the next line starts.
              const text = el.textContent;
              const node = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
              const chars = [];
              for (let t = node.nextNode(); t; t = node.nextNode())
                for (let i = 0; i < t.length; i++) {
                  const range = document.createRange();
                  range.setStart(t, i);
                  range.setEnd(t, i + 1);
                  const r = range.getClientRects()[0];
                  if (r) chars.push({ c: t.data[i], top: r.top });
                }
              const lineEnds = chars.filter((ch, i) => i + 1 < chars.length && chars[i + 1].top > ch.top + 1).map((ch) => ch.c);
              return { text, left: box.left - row.left, nameLeft: name.left - row.left, width: box.width, rowWidth: row.width, align: getComputedStyle(el).textAlign, lineEnds };
            });
          const folder = await shape('logs-folder');
          const log = await shape('launch-log');
          assert.match(folder.text, /\/logs\/?$/);
          assert.match(log.text, /launch_debug\.log$/);
          for (const [what, p] of [['logs folder', folder], ['launch log', log]]) {
            assert.equal(p.left, p.nameLeft, `the ${what} starts under its name`);
            assert.ok(Math.abs(p.width - p.rowWidth) < 1, `the ${what} takes the row's width`);
            assert.ok(['left', 'start'].includes(p.align), `the ${what} is aligned left`);
            assert.ok(p.lineEnds.every((c) => c === '/' || c === '\\'), `the ${what} breaks only after a separator: ${JSON.stringify(p.lineEnds)}`);
          }
          assert.deepEqual([folder.left, folder.width], [log.left, log.width], 'both paths have the same box across');
          assert.ok(folder.lineEnds.length > 0 && log.lineEnds.length > 0, 'both paths are long enough to wrap here');
          await page.getByTestId('launch-log').scrollIntoViewIfNeeded();
          await page.screenshot({ path: screenshotPath(`settings-bug-report-1100x700-${scale}`) });
        });
      }
    } finally {
      if (savedTmp === undefined) delete process.env.TMPDIR;
      else process.env.TMPDIR = savedTmp;
      rmSync(longTmp, { recursive: true, force: true });
    }
  });

  it('Escape closes each popover; the focus goes into it and comes back to its button', async () => {
    const modules = [moduleDef('M', 'Performance', [layer('L0', 'Default'), layer('L1', 'Extras')])];
    await session({ modules }, async ({ page }) => {
      const focusInside = (testid) =>
        page.evaluate((id) => !!document.activeElement && !!document.querySelector(`[data-testid="${id}"]`)?.contains(document.activeElement), testid);
      const opener = () => page.evaluate(() => document.activeElement?.getAttribute('title') || document.activeElement?.getAttribute('data-testid'));
      const check = async (open, testid, openerName) => {
        await open();
        await page.getByTestId(testid).waitFor();
        assert.ok(await focusInside(testid), `the focus is inside ${testid}`);
        await page.keyboard.press('Escape');
        await page.getByTestId(testid).waitFor({ state: 'detached' });
        assert.equal(await opener(), openerName, `the focus is back on the button of ${testid}`);
      };

      await page.getByTestId('page-home').waitFor();
      await check(() => page.getByTestId('account-pill').click(), 'account-switcher', 'account-pill');
      await check(() => page.getByTestId('module-chip').first().getByRole('button', { name: 'Switch layer' }).click(), 'layer-menu', 'Switch layer');

      await openEditor(page, 'M');
      await check(() => page.getByTitle('Change module icon').click(), 'icon-picker', 'Change module icon');
      await check(() => page.getByTitle('Change layer selection mode').click(), 'mode-menu', 'Change layer selection mode');

      // In the mode menu the arrow keys walk the options; Escape leaves the mode as it was.
      await page.getByTitle('Change layer selection mode').click();
      const focused = () => page.evaluate(() => document.activeElement?.closest('[role="menuitem"]')?.textContent ?? '');
      assert.match(await focused(), /Single/);
      await page.keyboard.press('ArrowDown');
      assert.match(await focused(), /Multi/);
      await page.keyboard.press('Escape');
      assert.equal((await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY(VERSION)))[0].layerMode, 'single');

      // The settings tabs move with the arrow keys.
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('tab', { name: 'Account', exact: true }).focus();
      await page.keyboard.press('ArrowRight');
      await page.getByRole('tab', { name: 'Game', exact: true, selected: true }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Game');
      await page.keyboard.press('ArrowLeft');
      await page.getByRole('tab', { name: 'Account', exact: true, selected: true }).waitFor();
    });
  });

  it('a first start without a version list says why on the dashboard and loads it on Retry', async () => {
    const manifest = await startManifest();
    try {
      await session({ version: '', hostEnv: { TOLVEX_VERSION_MANIFEST_URL: manifest.url }, storage: { 'tolvex-selected-version': '' } }, async ({ page }) => {
        const notice = page.getByTestId('no-versions');
        await notice.waitFor();
        // The service's refusal is named by its status, not by what its error page is not.
        const said = await notice.textContent();
        assert.match(said, /No Minecraft versions to choose from yet\.\s*The version list could not be loaded: \S/);
        assert.ok(said.includes(`HTTP 503 Service Unavailable for ${manifest.url}`), said);
        assert.doesNotMatch(said, /decoding/);
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: screenshotPath('dashboard-versions-503-1100x700') });
        manifest.state.failing = false;
        await notice.getByRole('button', { name: 'Retry' }).click();
        await notice.waitFor({ state: 'detached' });
        // The first release of the list is chosen, as on a start that worked.
        await page.getByTestId('version-button').getByText('1.21.1').waitFor();
      });
    } finally {
      await manifest.close();
    }
  });

  it('the version picker marks installed versions, also ones installed after the list was fetched', async () => {
    const manifest = await startManifest();
    manifest.state.failing = false;
    try {
      await session({ version: '1.21.1', hostEnv: { TOLVEX_VERSION_MANIFEST_URL: manifest.url } }, async ({ page, dataDir }) => {
        await page.getByTestId('version-button').getByText('1.21.1').waitFor();
        // Installed after the dashboard fetched the list: a version folder without the marker of
        // an unfinished install.
        mkdirSync(join(dataDir, 'minecraft', 'versions', '1.20.1'), { recursive: true });
        writeFileSync(join(dataDir, 'minecraft', 'versions', '1.20.1', '1.20.1.json'), '{}');
        await page.getByTestId('version-button').click();
        const picker = page.getByTestId('version-picker');
        await picker.getByRole('tab', { name: 'Vanilla' }).click();
        const row = picker.getByRole('button', { name: /^1\.20\.1 release/ });
        await row.getByTestId('version-installed').waitFor();
        assert.equal(await picker.getByRole('button', { name: /^1\.21\.1 release/ }).getByTestId('version-installed').count(), 0);
      });
    } finally {
      await manifest.close();
    }
  });

  it('the Forge tab marks a version installed only once its Forge build is there; Fabric and Vanilla by the game alone', async () => {
    const manifest = await startManifest();
    manifest.state.failing = false;
    // Both loaders' lists as an earlier run cached them, so nothing is asked off loopback.
    const cached = (ids) => JSON.stringify({ stableIds: ids, allIds: ids, fetchedAt: Date.now() });
    const storage = { 'tolvex-loader-versions:v1:fabric': cached(['1.21.1', '1.20.1']), 'tolvex-loader-versions:v1:forge': cached(['1.21.1', '1.20.1']) };
    const folders = (dataDir) => {
      for (const id of ['1.21.1', '1.20.1', '1.20.1-forge-47.2.0']) {
        mkdirSync(join(dataDir, 'minecraft', 'versions', id), { recursive: true });
        writeFileSync(join(dataDir, 'minecraft', 'versions', id, `${id}.json`), '{}');
      }
    };
    try {
      await session({ version: '1.21.1', storage, folders, hostEnv: { TOLVEX_VERSION_MANIFEST_URL: manifest.url } }, async ({ page }) => {
        await page.getByTestId('version-button').getByText('1.21.1').waitFor();
        await page.getByTestId('version-button').click();
        const picker = page.getByTestId('version-picker');
        const mark = (id) => picker.getByRole('button', { name: new RegExp(`^${id.replaceAll('.', '\\.')} release`) }).getByTestId('version-installed');
        await mark('1.21.1').waitFor();
        await mark('1.20.1').waitFor();
        await picker.getByRole('tab', { name: 'Forge' }).click();
        await picker.getByRole('tab', { name: 'Forge', selected: true }).waitFor();
        await mark('1.20.1').waitFor();
        assert.equal(await mark('1.21.1').count(), 0, 'only the game of 1.21.1 is there, no Forge of it');
        await page.screenshot({ path: screenshotPath('version-picker-forge-1100x700') });
        await picker.getByRole('tab', { name: 'Vanilla' }).click();
        await picker.getByRole('tab', { name: 'Vanilla', selected: true }).waitFor();
        await mark('1.21.1').waitFor();
      });
    } finally {
      await manifest.close();
    }
  });

  // The launch puts the companion into the game only beside a Fabric API jar.
  for (const c of [
    { name: 'alone in its layer, says it stays out of the game and why', api: false },
    { name: 'beside the Fabric API, says nothing of the kind', api: true },
  ]) {
    it(`the companion's card, ${c.name}`, async () => {
      const API = 'P7dR8mSH';
      const modules = [moduleDef('C', 'Plain', [layer('C0', 'Default', c.api ? [API] : [])])];
      const folders = (dataDir) => c.api && writeLayerFolder(dataDir, '1.21.1', 'C', 'C0', [{ project: API, file: 'fabric-api-0.92.2.jar', title: 'Fabric API' }]);
      await session({ version: '1.21.1', modules, folders }, async ({ page }) => {
        await openEditor(page, 'C');
        // A layer without mods of the user's opens on Browse.
        if (!c.api) await page.getByTestId('tab-switch').filter({ hasText: 'Installed' }).click();
        const companion = page.locator('[data-testid="installed-row"][data-filename^="tolvex-companion"]');
        await companion.waitFor();
        if (c.api) await page.locator('[data-testid="installed-row"][data-filename="fabric-api-0.92.2.jar"]').waitFor();
        const note = companion.getByTestId('companion-left-out');
        if (c.api) assert.equal(await note.count(), 0);
        else {
          assert.equal(await note.textContent(), "Not going into the game: it needs Fabric API, which this module's mods do not include.");
          await page.evaluate(() => document.fonts.ready);
          await page.screenshot({ path: screenshotPath('installed-companion-left-out-1100x700') });
        }
      });
    });
  }

  it("a new layer's Installed tab reads empty, with the companion apart as the launcher's; the mode switch does not count it", async () => {
    // 1.21.1 gets the companion jar in a module's first layer.
    const modules = [moduleDef('N', 'Fresh', [layer('N0', 'Default'), layer('N1', 'Second'), layer('N2', 'Third')])];
    await session({ version: '1.21.1', modules }, async ({ page }) => {
      await openEditor(page, 'N');
      await page.getByTestId('tab-switch').filter({ hasText: 'Installed' }).click().catch(() => undefined);
      await page.getByTestId('installed-empty').getByText('No mods yet').waitFor();
      const launcher = page.getByTestId('launcher-mods');
      await launcher.waitFor();
      // The companion's card comes after the launcher's heading, not among the user's mods.
      const order = await page.getByTestId('installed-cards').evaluate((el) =>
        [...el.children].map((c) => c.dataset.testid === 'launcher-mods' ? 'heading' : c.dataset.filename ?? ''),
      );
      assert.equal(order[0], 'heading');
      assert.match(order[1], /^tolvex-companion/);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: screenshotPath('installed-new-layer-1100x700') });

      // To Inherit: nothing of the user's to copy, so it switches without asking.
      await page.getByTitle('Change layer selection mode').click();
      await page.getByTestId('mode-menu').getByRole('menuitem', { name: 'Inherit' }).click();
      await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k))[0].layerMode === 'inherit', KEY('1.21.1'));
      assert.equal(await page.getByText(/This will copy/).count(), 0);
    });
  });

  it("a mod picture that cannot load shows the mod's letter, not a broken image", async () => {
    const modules = [moduleDef('P', 'Pictures', [layer('P0', 'Default', ['BROKEN'])])];
    const folders = (dataDir) => {
      writeLayerFolder(dataDir, VERSION, 'P', 'P0', [{ project: 'BROKEN', file: 'broken-1.0.0.jar', title: 'Zinc tools' }]);
      // The record's picture address answers nothing (a closed loopback port).
      const meta = join(dataDir, 'module_mods', VERSION, 'P', 'layers', 'P0', 'enabled', 'modrinth_metadata.json');
      const records = JSON.parse(readFileSync(meta, 'utf8'));
      records[0].icon_url = 'http://127.0.0.1:9/zinc.png';
      writeFileSync(meta, JSON.stringify(records));
    };
    await session({ modules, folders }, async ({ page }) => {
      await openEditor(page, 'P');
      const tile = page.getByTestId('installed-row').first().locator('.mod-icon');
      await tile.and(page.locator('[data-broken]')).waitFor();
      const shown = await tile.evaluate((el) => ({ letter: getComputedStyle(el, '::after').content, picture: getComputedStyle(el.querySelector('img')).display }));
      assert.deepEqual(shown, { letter: '"Z"', picture: 'none' });
    });
  });
});

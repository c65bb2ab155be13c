// Benchmark (not a test): the Installed tab of a layer holding 500 catalogue mods, against the test
// host and the real core, each figure beside its floor measured in the same browser in the same run.
//   - first show: from the press on the module card until the first animation frame that holds the
//     cards has been laid out (the core's listing and the command's round trip included), median of
//     several fresh page loads, each pressed two ways: at once, as soon as the card shows (the
//     board's own listings ahead of the press still under way), and 500 ms after it; the floor is
//     500 plain rows (a name and a file name each) built in a blank page until their frame is laid
//     out. The three sides take turns in every round, so a change of the machine's load falls on
//     all of them. Also: when all 500 cards are in the page.
//   - per keystroke of a search: from the input event until the filtered list is laid out; the goal
//     is under 100 ms.
// Run: TOLVEX_TEST_HOST=../build/src/tolvex-test-host node bench/installed-view.bench.mjs [RUNS]
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, signInOffline, startProbeServer, testHostPath, withSession } from '../tests/e2e/harness.mjs';

if (!testHostPath()) {
  console.error('tolvex-test-host is not built');
  process.exit(2);
}
const RUNS = Math.max(1, Number(process.argv[2] ?? 5));
const VERSION = '1.20.1';
const COUNT = 500;
const words = ['Sodium', 'Lithium', 'Iris', 'Fabric', 'Mod', 'Menu', 'Better', 'Chunk', 'Light', 'Zoom'];
const items = JSON.parse(readFileSync(new URL('../src/lib/item-names.json', import.meta.url), 'utf8'));
const ids = Array.from({ length: COUNT }, (_, i) => `BENCH${String(i).padStart(3, '0')}`);
const layer = { id: 'L0', name: 'Default', modProjectIds: ids, modFilenames: [], inheritBelow: false };
const module = { id: 'M', name: 'Big', icon: 'mc:apple', color: 'violet', enabled: true, readonly: false, modProjectIds: ids, modFilenames: [], layers: [layer], activeLayerIndex: 0, activeLayerIndices: [0], layerMode: 'single' };

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The press on the card and the frames after it, as the window benchmark measures them too.
const FIRST_SHOW = readFileSync(new URL('./first-show.page.js', import.meta.url), 'utf8');

/** One first show in the page, with when the listing was asked for and answered. */
async function firstShow(page) {
  const times = await page.evaluate(`(${FIRST_SHOW})(${COUNT})`);
  const listing = await page.evaluate(
    (t0) => performance.getEntriesByType('resource').filter((e) => e.name.includes('/invoke/cmd_get_mods') && e.startTime >= t0).pop()?.toJSON() ?? null,
    times.t0,
  );
  return { ...times, sent: listing ? listing.startTime - times.t0 : -1, answered: listing ? listing.responseEnd - times.t0 : -1 };
}

/** The floor: 500 plain rows built in a blank page, until their frame is laid out. */
async function plainRows(page, names) {
  await page.bringToFront();
  await page.setContent('<!doctype html><html><body></body></html>');
  return page.evaluate(async (names) => {
    const t0 = performance.now();
    const list = document.createElement('div');
    for (const [name, file] of names) {
      const row = document.createElement('div');
      const a = document.createElement('span');
      a.textContent = name;
      const b = document.createElement('span');
      b.textContent = file;
      row.append(a, ' ', b);
      list.append(row);
    }
    document.body.append(list);
    const t1 = await new Promise((ok) =>
      requestAnimationFrame(() => {
        void document.body.offsetHeight;
        ok(performance.now());
      }),
    );
    return t1 - t0;
  }, names);
}

const browser = await launchBrowser();
const probe = await startProbeServer();
try {
  await withSession(
    browser,
    {},
    { probeUrl: probe.url, storage: { 'tolvex-selected-version': VERSION, 'tolvex-active-loader': 'fabric', [`tolvex-modules:v3:${VERSION}:fabric`]: JSON.stringify([module]) } },
    async ({ page, host, context }) => {
      const dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
      const dir = join(dataDir, 'module_mods', VERSION, 'M', 'layers', 'L0', 'enabled');
      mkdirSync(dir, { recursive: true });
      const records = ids.map((id, i) => {
        const filename = `${id.toLowerCase()}.jar`;
        writeFileSync(join(dir, filename), 'x');
        const title = `${words[i % 10]} ${words[(i * 7) % 10]} ${i}`;
        // Every mod has a picture of its own, as catalogue mods do.
        const icon_url = `${host.url}/mc-icons/${items[i % items.length]}.png`;
        return { filename, project_id: id, title, author: null, icon_url, loader: 'fabric', loaders: ['fabric'], required_deps: [], version_id: null, version_number: '1.0.0', date_published: null };
      });
      writeFileSync(join(dir, 'modrinth_metadata.json'), JSON.stringify(records));
      await signInOffline(page);

      const blank = await context.newPage();
      const names = records.map((r) => [r.title, r.filename]);
      const atOnce = [];
      const ours = [];
      const floor = [];
      const open = async (settle) => {
        await page.bringToFront();
        await page.reload();
        await page.getByRole('button', { name: 'Modules', exact: true }).click();
        await page.getByTestId('module-card').first().waitFor();
        if (settle) await page.waitForTimeout(500); // the start-up's own work settles first
        return firstShow(page);
      };
      for (let run = 0; run < RUNS; run++) {
        atOnce.push(await open(false));
        ours.push(await open(true));
        floor.push(await plainRows(blank, names));
      }
      await blank.close();
      const shown = median(ours.map((o) => o.shown));
      const shownAtOnce = median(atOnce.map((o) => o.shown));
      const plain = median(floor);
      console.log(`pressed at once, first show of ${COUNT} mods (median of ${RUNS}): ${shownAtOnce.toFixed(1)} ms; floor ${plain.toFixed(1)} ms; ratio ${(shownAtOnce / plain).toFixed(2)} (goal <= 1.5)`);
      console.log(`  every run: ${atOnce.map((o) => o.shown.toFixed(0)).join(', ')} ms; listing asked at ${median(atOnce.map((o) => o.sent)).toFixed(1)} ms, answered at ${median(atOnce.map((o) => o.answered)).toFixed(1)} ms`);
      console.log(`pressed 500 ms after the card, first show of ${COUNT} mods (median of ${RUNS}): ${shown.toFixed(1)} ms; floor, ${COUNT} plain rows: ${plain.toFixed(1)} ms; ratio ${(shown / plain).toFixed(2)} (goal <= 1.5)`);
      console.log(`  every run: ${ours.map((o) => o.shown.toFixed(0)).join(', ')} ms; floor: ${floor.map((f) => f.toFixed(0)).join(', ')} ms`);
      console.log(`  the listing asked at ${median(ours.map((o) => o.sent)).toFixed(1)} ms, answered at ${median(ours.map((o) => o.answered)).toFixed(1)} ms, first card in the page at ${median(ours.map((o) => o.inPage)).toFixed(1)} ms`);
      console.log(`  all ${COUNT} cards in the page: ${median(ours.map((o) => o.all)).toFixed(1)} ms`);

      const times = await page.evaluate(async (text) => {
        const field = document.querySelector('input[aria-label="Search installed mods"]');
        const out = [];
        const type = async (value) => {
          const start = performance.now();
          field.value = value;
          field.dispatchEvent(new Event('input', { bubbles: true }));
          await new Promise((ok) => setTimeout(ok, 0));
          void document.body.offsetHeight;
          const rows = [...document.querySelectorAll('[data-testid="installed-row"]')].filter((e) => e.offsetParent !== null).length;
          out.push({ text: value, ms: performance.now() - start, rows });
        };
        for (let n = 1; n <= text.length; n++) await type(text.slice(0, n));
        for (let n = text.length - 1; n >= 0; n--) await type(text.slice(0, n));
        return out;
      }, 'sodium iris 4');
      for (const t of times) console.log(`"${t.text}": ${t.ms.toFixed(1)} ms, ${t.rows} rows`);
      const worst = Math.max(...times.map((t) => t.ms));
      console.log(`worst keystroke: ${worst.toFixed(1)} ms (goal < 100 ms) ${worst < 100 ? 'OK' : 'SLOW'}`);
      if (worst >= 100 || shown / plain > 1.5 || shownAtOnce / plain > 1.5) process.exitCode = 1;
    },
  );
} finally {
  await browser.close();
  await probe.close();
}

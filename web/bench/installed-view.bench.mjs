// Benchmark (not a test): the Installed tab of a layer holding 500 catalogue mods, against the test
// host and the real core. It reports the time until the list first shows, and per keystroke of a
// search the time from the input event until the filtered list is laid out; the goal is under
// 100 ms per keystroke. Run: TOLVEX_TEST_HOST=../build/src/tolvex-test-host node bench/installed-view.bench.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, signInOffline, startProbeServer, testHostPath, withSession } from '../tests/e2e/harness.mjs';

if (!testHostPath()) {
  console.error('tolvex-test-host is not built');
  process.exit(2);
}
const VERSION = '1.20.1';
const COUNT = 500;
const words = ['Sodium', 'Lithium', 'Iris', 'Fabric', 'Mod', 'Menu', 'Better', 'Chunk', 'Light', 'Zoom'];
const ids = Array.from({ length: COUNT }, (_, i) => `BENCH${String(i).padStart(3, '0')}`);
const layer = { id: 'L0', name: 'Default', modProjectIds: ids, modFilenames: [], inheritBelow: false };
const module = { id: 'M', name: 'Big', icon: 'mc:apple', color: 'violet', enabled: true, readonly: false, modProjectIds: ids, modFilenames: [], layers: [layer], activeLayerIndex: 0, activeLayerIndices: [0], layerMode: 'single' };

const browser = await launchBrowser();
const probe = await startProbeServer();
try {
  await withSession(
    browser,
    {},
    { probeUrl: probe.url, storage: { 'tolvex-selected-version': VERSION, 'tolvex-active-loader': 'fabric', [`tolvex-modules:v3:${VERSION}:fabric`]: JSON.stringify([module]) } },
    async ({ page, host }) => {
      const dataDir = await (await fetch(`${host.url}/__test/data-dir`)).json();
      const dir = join(dataDir, 'module_mods', VERSION, 'M', 'layers', 'L0', 'enabled');
      mkdirSync(dir, { recursive: true });
      const records = ids.map((id, i) => {
        const filename = `${id.toLowerCase()}.jar`;
        writeFileSync(join(dir, filename), 'x');
        const title = `${words[i % 10]} ${words[(i * 7) % 10]} ${i}`;
        return { filename, project_id: id, title, author: null, icon_url: null, loader: 'fabric', loaders: ['fabric'], required_deps: [], version_id: null, version_number: '1.0.0', date_published: null };
      });
      writeFileSync(join(dir, 'modrinth_metadata.json'), JSON.stringify(records));
      await signInOffline(page);
      await page.getByRole('button', { name: 'Modules', exact: true }).click();
      const t0 = Date.now();
      await page.getByTestId('module-card').first().click();
      await page.locator('[data-testid="installed-row"]').nth(COUNT - 1).waitFor();
      console.log(`first show of ${COUNT} mods: ${Date.now() - t0} ms (includes the core's listing)`);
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
      if (worst >= 100) process.exitCode = 1;
    },
  );
} finally {
  await browser.close();
  await probe.close();
}

// The icon font cut down to the symbols the interface draws (src/lib/icon-names.ts): the full font
// is 5.4 MB that the web view would decompress and parse before the first icon shows. The cut is
// made by build-tools/subset-icons.py with fontTools (Debian's python3-fonttools and
// python3-brotli, see scripts/install-deps.sh) and kept in .generated/ until the names, the script
// or the source font change; the same input gives the same bytes.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const script = join(here, 'subset-icons.py');

// The first Python that has fontTools with WOFF2 support (a Python of the user's own, such as one
// from pyenv, may lack the Debian modules, which /usr/bin/python3 has).
function python() {
  const candidates = [process.env.TOLVEX_PYTHON, 'python3', '/usr/bin/python3'].filter(Boolean);
  for (const p of candidates) {
    const probe = spawnSync(p, ['-c', 'import fontTools.subset, fontTools.varLib.instancer, brotli'], { stdio: 'ignore' });
    if (probe.status === 0) return p;
  }
  throw new Error('the icon font subset needs Python 3 with fontTools and brotli (scripts/install-deps.sh installs python3-fonttools and python3-brotli)');
}

/** Writes the subset of `source` holding `names` to `output` unless it is up to date. */
export function buildIconFont(source, output, names) {
  const list = JSON.stringify([...new Set(names)].sort());
  const stamp = createHash('sha256').update(list).update(readFileSync(script)).update(readFileSync(source)).digest('hex');
  const stampFile = `${output}.stamp`;
  if (existsSync(output) && existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp) return;
  mkdirSync(dirname(output), { recursive: true });
  const run = spawnSync(python(), [script, source, output], { input: list, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`icon font subset failed: ${run.stderr || run.error || run.status}`);
  writeFileSync(stampFile, stamp);
}

/** A Vite plugin that makes the subset before the style sheets that load it are read. */
export function iconFontPlugin({ source, output, names }) {
  return {
    name: 'tolvex-icon-font',
    // Unit tests load no style sheet; they need neither the font nor Python.
    apply: () => !process.env.VITEST,
    buildStart() {
      buildIconFont(source, output, names);
    },
  };
}

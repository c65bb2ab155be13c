// Placeholder item pictures for the module icon picker, drawn by the build: one small PNG per item
// name, a dark tile with a symmetric pattern and a colour taken from a hash of the name, so every
// item looks different and no game art is needed. The seven "…_spear_in_hand" pictures are 32 × 32,
// the rest 16 × 16.
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/** An RGBA picture as PNG bytes. */
export function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0; // no filter
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function hash(text) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  return h;
}

function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

/** The placeholder picture of one item name. */
export function itemPicture(name) {
  const size = name.endsWith('_spear_in_hand') ? 32 : 16;
  const h = hash(name);
  const fg = hsl(h % 360, 0.65, 0.6);
  const bg = hsl(h % 360, 0.3, 0.2);
  const rgba = Buffer.alloc(size * size * 4);
  const cell = size / 8;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const i = (y * size + x) * 4;
      const edge = x === 0 || y === 0 || x === size - 1 || y === size - 1;
      // A 6 × 6 pattern inside a one-cell border, mirrored left to right, from the hash's bits.
      const cx = Math.floor(x / cell) - 1;
      const cy = Math.floor(y / cell) - 1;
      let on = false;
      if (cx >= 0 && cx < 6 && cy >= 0 && cy < 6) {
        const col = cx < 3 ? cx : 5 - cx;
        on = ((hash(`${name}:${cy}`) >>> col) & 1) === 1;
      }
      const [r, g, b] = on ? fg : bg;
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = edge ? 0 : 255;
    }
  }
  return encodePng(size, size, rgba);
}

/** A Vite plugin that adds "mc-icons/<name>.png" for every name of the list to the build output. */
export function itemPicturesPlugin(namesFile) {
  return {
    name: 'tolvex-item-pictures',
    apply: 'build',
    generateBundle() {
      const names = JSON.parse(readFileSync(namesFile, 'utf8'));
      for (const name of names) this.emitFile({ type: 'asset', fileName: `mc-icons/${name}.png`, source: itemPicture(name) });
    },
  };
}

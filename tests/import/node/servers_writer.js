// The independent servers.dat writer of the import tests (prismarine-nbt, installed with the
// quick-join test peers in tests/servers/node). Usage:
//   node servers_writer.js OUT SPEC
// SPEC is JSON: {"gzip": bool, "rootExtra": {name: int}, "servers": [{"name", "ip", "icon"?,
// "flags": {name: byte}?, "emoji": n?, "ipEmoji": n?}]}. "emoji" appends n four-byte characters to
// the name, "ipEmoji" to the address, written in standard UTF-8 as prismarine-nbt writes every
// string.
const path = require('path');
const fs = require('fs');
const zlib = require('zlib');
const nbt = require(path.join(__dirname, '..', '..', 'servers', 'node', 'node_modules', 'prismarine-nbt'));

const [out, specText] = process.argv.slice(2);
const spec = JSON.parse(specText);
const entries = spec.servers.map((s) => {
  const v = {};
  if (s.name !== undefined) v.name = nbt.string(s.name + '😀'.repeat(s.emoji || 0));
  if (s.ip !== undefined) v.ip = nbt.string(s.ip + '😀'.repeat(s.ipEmoji || 0));
  if (s.icon !== undefined) v.icon = nbt.string(s.icon);
  for (const [k, b] of Object.entries(s.flags || {})) v[k] = nbt.byte(b);
  return v;
});
const root = { servers: entries.length ? nbt.list(nbt.comp(entries)) : nbt.list({ type: 'end', value: [] }) };
for (const [k, n] of Object.entries(spec.rootExtra || {})) root[k] = nbt.int(n);
let bytes = nbt.writeUncompressed(nbt.comp(root, ''), 'big');
if (spec.gzip) bytes = zlib.gzipSync(bytes);
fs.writeFileSync(out, bytes);

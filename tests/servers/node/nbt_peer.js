// The independent NBT codec for the tests. Usage:
//   node nbt_peer.js write-servers OUT      servers.dat (uncompressed) with the shapes the game writes
//   node nbt_peer.js write-level OUT        level.dat (gzip) with every tag type
//   node nbt_peer.js read FILE              prints the parsed file as simplified JSON
const fs = require('fs');
const zlib = require('zlib');
const nbt = require('prismarine-nbt');

const [mode, file] = process.argv.slice(2);

if (mode === 'write-servers') {
  const server = (name, ip, icon) => {
    const v = { name: nbt.string(name), ip: nbt.string(ip), hidden: nbt.byte(0) };
    if (icon !== undefined) v.icon = nbt.string(icon);
    return v;
  };
  const root = nbt.comp({
    servers: nbt.list(nbt.comp([
      server('Ünïcode ✓ 😀', 'Play.Example.test', 'aWNvbg=='),
      server('No icon', 'play.example.test:25565'),
      server('', 'nameless.test'),
      server('Local', 'LOCALHOST'),
    ])),
  }, '');
  fs.writeFileSync(file, nbt.writeUncompressed(root, 'big'));
} else if (mode === 'write-level') {
  const root = nbt.comp({
    Data: nbt.comp({
      LevelName: nbt.string('Prismarine World'),
      LastPlayed: nbt.long([0x18c, 0x2f2c0000]),
      GameType: nbt.int(1),
      hardcore: nbt.byte(0),
      DataVersion: nbt.int(3465),
      GameRules: nbt.comp({ doDaylightCycle: nbt.string('true') }),
      Heights: nbt.longArray([[0, 1], [0, 2]]),
      Biomes: nbt.intArray([1, 2, 3]),
      Blocks: nbt.byteArray([1, 2, 3, 4]),
      Pos: nbt.list(nbt.double([1.5, 2.5])),
      Rot: nbt.list(nbt.float([0.5])),
      Shorts: nbt.list(nbt.short([1, 2])),
      Version: nbt.comp({ Name: nbt.string('1.21.4'), Id: nbt.int(4189) }),
    }),
  }, '');
  fs.writeFileSync(file, zlib.gzipSync(nbt.writeUncompressed(root, 'big')));
} else if (mode === 'read') {
  nbt.parse(fs.readFileSync(file)).then(({ parsed, type }) => {
    process.stdout.write(JSON.stringify({ type, value: nbt.simplify(parsed) }));
  }).catch((e) => { process.stderr.write(String(e)); process.exit(1); });
} else {
  process.stderr.write('unknown mode\n');
  process.exit(2);
}

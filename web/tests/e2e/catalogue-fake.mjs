// A loopback stand-in for the mod catalogue's API v2, shaped as its public schema writes projects
// and versions: GET /v2/project/{id}, /v2/version/{id}, /v2/project/{id}/version, and the files
// themselves under /files/, and GET /v2/search (the query matched against titles, paged by offset and
// limit). Requests are recorded (path, query and User-Agent) for the tests.
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { deflateRawSync } from 'node:zlib';

/**
 * A tiny but real jar (a ZIP with one deflated entry) naming `modId`: a Fabric mod's fabric.mod.json,
 * or with `forge` a Forge mod's META-INF/mods.toml.
 */
export function littleJar(modId, { forge = false } = {}) {
  const name = Buffer.from(forge ? 'META-INF/mods.toml' : 'fabric.mod.json');
  const body = Buffer.from(
    forge
      ? `modLoader="javafml"\nloaderVersion="[47,)"\n[[mods]]\nmodId="${modId}"\nversion="1.0.0"\n`
      : JSON.stringify({ schemaVersion: 1, id: modId, version: '1.0.0' }),
  );
  const data = deflateRawSync(body);
  const crc = crc32(body);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(body.length, 22);
  local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(data.length, 20);
  central.writeUInt32LE(body.length, 24);
  central.writeUInt16LE(name.length, 28);
  const centralAt = local.length + name.length + data.length;
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(central.length + name.length, 12);
  end.writeUInt32LE(centralAt, 16);
  return Buffer.concat([local, name, data, central, name, end]);
}

/**
 * The enabled folder of a module layer of `version` holding catalogue mods, as installs leave it:
 * a little jar and a metadata record for each of `mods` ({project, file, title?, number?}).
 */
export function writeLayerFolder(dataDir, version, moduleId, layerId, mods) {
  const dir = join(dataDir, 'module_mods', version, moduleId, 'layers', layerId, 'enabled');
  mkdirSync(dir, { recursive: true });
  const records = mods.map((m) => {
    writeFileSync(join(dir, m.file), littleJar(m.project.toLowerCase()));
    return { filename: m.file, project_id: m.project, title: m.title ?? `Title ${m.project}`, author: null, icon_url: null, loader: 'fabric', loaders: ['fabric'], required_deps: [], version_id: null, version_number: m.number ?? '1.0.0', date_published: null };
  });
  writeFileSync(join(dir, 'modrinth_metadata.json'), JSON.stringify(records));
}

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return ~c >>> 0;
}

/**
 * `projects`: [{id, title, versions: [{id, number, loaders, gameVersions, filename, deps?}]}], where
 * `deps` lists the project ids the version requires. Every version's file is a little jar of the project.
 */
export async function startCatalogueFake(projects) {
  const requests = [];
  // While held, file downloads wait (an install that takes its time), or only the file named `only`;
  // release() lets them go.
  let held = null;
  let heldOnly = null;
  const hold = (only = null) => {
    let release;
    held = new Promise((ok) => (release = ok));
    heldOnly = only;
    return () => {
      held = null;
      heldOnly = null;
      release();
    };
  };
  // While down, every request's connection is dropped unanswered (a catalogue that cannot be reached).
  let down = false;
  let base = '';
  const files = new Map();
  for (const p of projects) for (const v of p.versions) files.set(v.filename, littleJar(p.id.toLowerCase()));
  const versionJson = (p, v) => {
    const jar = files.get(v.filename);
    return {
      name: `Version ${v.number}`,
      version_number: v.number,
      changelog: 'Fixes.',
      dependencies: (v.deps ?? []).map((id) => ({ version_id: null, project_id: id, file_name: null, dependency_type: 'required' })),
      game_versions: v.gameVersions,
      version_type: 'release',
      loaders: v.loaders,
      featured: false,
      status: 'listed',
      requested_status: null,
      id: v.id,
      project_id: p.id,
      author_id: 'AUTH0001',
      date_published: '2024-05-01T10:00:00.000000Z',
      downloads: 1234,
      changelog_url: null,
      files: [
        {
          hashes: { sha1: createHash('sha1').update(jar).digest('hex'), sha512: createHash('sha512').update(jar).digest('hex') },
          url: `${base}/files/${v.filename}`,
          filename: v.filename,
          primary: true,
          size: jar.length,
          file_type: null,
        },
      ],
    };
  };
  const projectJson = (p) => ({
    slug: `${p.id.toLowerCase()}-slug`,
    title: p.title,
    description: `About ${p.title}`,
    categories: ['technology'],
    client_side: 'required',
    server_side: 'optional',
    body: '# Long text',
    status: 'approved',
    license: { id: 'MIT', name: 'MIT License', url: null },
    downloads: 5000,
    followers: 12,
    id: p.id,
    team: 'TEAM0001',
    gallery: [],
    versions: p.versions.map((v) => v.id),
    game_versions: ['1.20.1'],
    loaders: ['fabric'],
    icon_url: null,
  });
  const server = createServer((req, res) => {
    req.resume();
    if (down) return void req.socket.destroy();
    const url = new URL(req.url, 'http://x');
    requests.push({ path: url.pathname, query: url.search, userAgent: req.headers['user-agent'] ?? '' });
    const send = (status, body, type = 'application/json') => {
      res.writeHead(status, { 'Content-Type': type });
      res.end(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
    };
    let m;
    if (url.pathname === '/v2/search') {
      const q = (url.searchParams.get('query') ?? '').toLowerCase();
      const offset = Number(url.searchParams.get('offset') ?? 0);
      const limit = Number(url.searchParams.get('limit') ?? 10);
      const found = projects.filter((p) => p.title.toLowerCase().includes(q));
      const hits = found.slice(offset, offset + limit).map((p) => ({
        project_id: p.id,
        slug: `${p.id.toLowerCase()}-slug`,
        title: p.title,
        description: `About ${p.title}`,
        author: 'Maker',
        downloads: 5000,
        icon_url: null,
        categories: ['technology'],
        project_type: 'mod',
      }));
      return send(200, { hits, offset, limit, total_hits: found.length });
    }
    if ((m = url.pathname.match(/^\/files\/(.+)$/)) && files.has(decodeURIComponent(m[1]))) {
      const name = decodeURIComponent(m[1]);
      const body = files.get(name);
      const wait = held && (heldOnly === null || heldOnly === name) ? held : Promise.resolve();
      return void wait.then(() => send(200, body, 'application/java-archive'));
    }
    if ((m = url.pathname.match(/^\/v2\/version\/([^/]+)$/))) {
      for (const p of projects) for (const v of p.versions) if (v.id === decodeURIComponent(m[1])) return send(200, versionJson(p, v));
      return send(404, { error: 'not_found', description: 'the requested version does not exist' });
    }
    if ((m = url.pathname.match(/^\/v2\/version_file\/([0-9a-f]+)$/))) {
      // The lookup by file hash (sha1 by default), as the mod import identifies jars.
      for (const p of projects)
        for (const v of p.versions)
          if (createHash('sha1').update(files.get(v.filename)).digest('hex') === m[1]) return send(200, versionJson(p, v));
      return send(404, { error: 'not_found', description: 'no version with that hash' });
    }
    if ((m = url.pathname.match(/^\/v2\/project\/([^/]+)\/version$/))) {
      const p = projects.find((x) => x.id === decodeURIComponent(m[1]));
      if (!p) return send(404, { error: 'not_found', description: 'no project' });
      // The loaders and game_versions filters (JSON arrays), when given.
      const filter = (name) => {
        try {
          return JSON.parse(url.searchParams.get(name) ?? 'null');
        } catch {
          return null;
        }
      };
      const loaders = filter('loaders');
      const games = filter('game_versions');
      const fits = (v) => (!loaders || v.loaders.some((l) => loaders.includes(l))) && (!games || v.gameVersions.some((g) => games.includes(g)));
      return send(200, p.versions.filter(fits).map((v) => versionJson(p, v)));
    }
    if ((m = url.pathname.match(/^\/v2\/project\/([^/]+)$/))) {
      const p = projects.find((x) => x.id === decodeURIComponent(m[1]));
      return p ? send(200, projectJson(p)) : send(404, { error: 'not_found', description: 'no project' });
    }
    send(404, { error: 'not_found', description: 'unknown route' });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    api: `${base}/v2`,
    requests,
    hold,
    setDown: (flag) => (down = flag),
    close: () => new Promise((ok) => server.close(ok)),
  };
}

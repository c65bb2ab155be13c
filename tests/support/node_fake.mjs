// A loopback file server for transfer tests and benchmarks, on Node's built-in http, https and
// http2 modules. One argument: a JSON object
//   {root, tls: {cert, key} | null, h2, latencyMs, connectionCostMs, reset: [paths], endless: [paths], memory}
// GET <path> answers the file root + path (404 when there is none) after latencyMs; a path in
// `reset` has its stream reset (HTTP/2) or its socket destroyed (HTTP/1.1) instead. Every new
// connection waits connectionCostMs before its first byte is read (the cost of a handshake on a
// real server). A path in `endless` answers 200 with no length and a body that never ends (chunked
// over HTTP/1.1, plain DATA frames over HTTP/2): bytes flow until the client stops reading. A second, plain HTTP port answers GET /stats with {"connections", "sessions",
// "requests"}. With `memory`, each file is read once and its bytes kept for later answers. Prints "<port> <stats port>" on one line once both listen; ends on SIGTERM.
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import https from 'node:https';
import path from 'node:path';

const opts = JSON.parse(process.argv[2]);
const root = path.resolve(opts.root);
const reset = new Set(opts.reset || []);
const endless = new Set(opts.endless || []);

// Writes 64 KiB pieces for as long as the other side reads them.
function pour(out) {
  const piece = Buffer.alloc(65536, 0x78);
  const more = () => {
    while (!out.destroyed && !out.writableEnded) {
      if (!out.write(piece)) return out.once('drain', more);
    }
  };
  out.on('error', () => {});
  out.on('close', () => {});
  more();
}
const stats = { connections: 0, sessions: 0, requests: 0 };

function fileFor(urlPath) {
  const clean = decodeURIComponent(urlPath.split('?')[0]);
  const full = path.resolve(root, '.' + clean);
  if (!full.startsWith(root + path.sep)) return null;
  return full;
}

const kept = new Map();

function answer(urlPath, send) {
  stats.requests++;
  const later = (fn) => (opts.latencyMs ? setTimeout(fn, opts.latencyMs) : fn());
  later(() => {
    const file = fileFor(urlPath);
    if (opts.memory && kept.has(file)) return send(200, kept.get(file));
    fs.readFile(file || '', (err, body) => {
      if (!err && opts.memory) kept.set(file, body);
      send(err ? 404 : 200, err ? Buffer.alloc(0) : body);
    });
  });
}

function onConnection(socket) {
  stats.connections++;
  if (opts.connectionCostMs) {
    socket.pause();
    setTimeout(() => socket.resume(), opts.connectionCostMs);
  }
}

const http1 = (req, res) => {
  if (reset.has(req.url)) {
    stats.requests++;
    req.socket.destroy();
    return;
  }
  if (endless.has(req.url)) {
    stats.requests++;
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    pour(res);
    return;
  }
  answer(req.url, (status, body) => {
    res.writeHead(status, { 'content-length': body.length, 'content-type': 'application/octet-stream' });
    res.end(body);
  });
};

let server;
if (opts.h2) {
  // HTTP/2 where the client offers it (ALPN); a client that speaks only HTTP/1.1 gets that.
  server = http2.createSecureServer({
    cert: fs.readFileSync(opts.tls.cert),
    key: fs.readFileSync(opts.tls.key),
    allowHTTP1: true,
  });
  server.on('request', (req, res) => {
    if (req.httpVersionMajor !== 2) http1(req, res);
  });
  server.on('session', (session) => {
    stats.sessions++;
    session.on('error', () => {});
  });
  server.on('stream', (stream, headers) => {
    // A reset stream reports an error on this side too; it ends only that stream.
    stream.on('error', () => {});
    const p = headers[':path'];
    if (reset.has(p)) {
      stats.requests++;
      stream.close(http2.constants.NGHTTP2_CANCEL);
      return;
    }
    if (endless.has(p)) {
      stats.requests++;
      stream.respond({ ':status': 200, 'content-type': 'application/octet-stream' });
      pour(stream);
      return;
    }
    answer(p, (status, body) => {
      if (stream.destroyed) return;
      stream.respond({ ':status': status, 'content-length': body.length, 'content-type': 'application/octet-stream' });
      stream.end(body);
    });
  });
} else {
  server = opts.tls
    ? https.createServer({ cert: fs.readFileSync(opts.tls.cert), key: fs.readFileSync(opts.tls.key) }, http1)
    : http.createServer(http1);
  server.keepAliveTimeout = 60000;
}
// The TLS servers see the TCP connection first; the cost applies before the handshake.
server.on('connection', onConnection);
server.maxConnections = 100000;

const statsServer = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify(stats));
});

server.listen({ host: '127.0.0.1', port: 0, backlog: 4096 }, () => {
  statsServer.listen({ host: '127.0.0.1', port: 0 }, () => {
    process.stdout.write(`${server.address().port} ${statsServer.address().port}\n`);
  });
});
process.on('SIGTERM', () => process.exit(0));

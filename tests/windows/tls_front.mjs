// A TLS front for the Windows tests' plain loopback fakes. The Windows build's fakes have no TLS
// (cpp-httplib without OpenSSL), so scripts/test-windows.sh starts this on the Linux side and the
// tests under wine reach it over loopback:
//
//   node tls_front.mjs FOLDER
//
// makes, with the openssl tool, a throw-away authority (FOLDER/ca.pem), a server certificate it
// signed for the DNS name localhost and 127.0.0.1, and a second authority that signed nothing
// (FOLDER/other-ca.pem); then answers on a control port on 127.0.0.1:
//
//   GET /front?port=N   opens a TLS listener on 127.0.0.1 whose connections are passed on,
//                       decrypted and byte for byte, to 127.0.0.1:N; answers the listener's port.
//
// and prints "listening <control port>" once ready. Everything listens and connects on 127.0.0.1
// only. It runs until it is ended (scripts/test-windows.sh ends it by its pid).
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node tls_front.mjs FOLDER');
  process.exit(2);
}
const file = (name) => path.join(folder, name);
const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });

function authority(name, subject) {
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2', '-subj', `/CN=${subject}`,
    '-keyout', file(`${name}.key`), '-out', file(`${name}.pem`),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
}
authority('ca', 'Tolvex Test CA');
authority('other-ca', 'Tolvex Other Test CA');
// Schannel in this curl matches the host against DNS names of the subjectAltName only.
writeFileSync(file('ext.cnf'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' +
  'keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n');
openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=localhost', '-keyout', file('server.key'),
  '-out', file('server.csr'));
openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
  '-CAcreateserial', '-days', '2', '-extfile', file('ext.cnf'), '-out', file('server.pem'));
const credentials = { key: readFileSync(file('server.key')), cert: readFileSync(file('server.pem')) };

// One TLS listener per plain fake; each connection gets its own connection to the fake, and either
// side's end or failure ends both.
function front(port) {
  return new Promise((resolve, reject) => {
    const server = tls.createServer(credentials, (outside) => {
      const inside = net.connect({ host: '127.0.0.1', port });
      outside.pipe(inside);
      inside.pipe(outside);
      const end = () => { outside.destroy(); inside.destroy(); };
      outside.on('error', end);
      inside.on('error', end);
      outside.on('close', end);
      inside.on('close', end);
    });
    server.on('tlsClientError', () => {}); // a client refusing the certificate is part of the tests
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

const control = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const port = Number(url.searchParams.get('port'));
  if (url.pathname !== '/front' || !Number.isInteger(port) || port <= 0 || port > 65535) {
    res.writeHead(400).end('GET /front?port=N\n');
    return;
  }
  try {
    res.writeHead(200, { 'content-type': 'text/plain' }).end(String(await front(port)));
  } catch (e) {
    res.writeHead(500).end(String(e));
  }
});
control.listen(0, '127.0.0.1', () => console.log(`listening ${control.address().port}`));
process.on('SIGTERM', () => process.exit(0));

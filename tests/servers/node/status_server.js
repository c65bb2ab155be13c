// A real status server for the ping tests: minecraft-protocol's own server, answering the server
// list ping from its beforePing hook. Usage: node status_server.js FAVICON_FILE VERSION_NAME PROTOCOL
// Prints "listening PORT" once it accepts connections on 127.0.0.1, then one line per ping with the
// host and port our handshake sent.
const fs = require('fs');
const mc = require('minecraft-protocol');

const [faviconFile, versionName, protocol] = process.argv.slice(2);
const favicon = faviconFile ? fs.readFileSync(faviconFile, 'utf8') : undefined;

const server = mc.createServer({
  'online-mode': false,
  host: '127.0.0.1',
  port: 0,
  version: '1.20.1',
  motd: 'tolvex test',
  beforePing: (response, client) => {
    response.version = { name: versionName, protocol: Number(protocol) };
    if (favicon !== undefined) response.favicon = favicon;
    process.stdout.write(`ping ${client.serverHost ?? ''} ${client.serverPort ?? ''} ${client.protocolVersion}\n`);
    return response;
  },
});
server.on('listening', () => {
  process.stdout.write(`listening ${server.socketServer.address().port}\n`);
});
server.on('error', (e) => { process.stderr.write(String(e) + '\n'); process.exit(1); });

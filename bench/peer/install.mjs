// Installs one version with @xmcl/installer (client jar, libraries, asset index and objects) into
// a folder and prints the seconds it took. Arguments: the version id, its version JSON URL, the
// asset host, the target folder. TLS trust comes from NODE_EXTRA_CA_CERTS.
import { install } from '@xmcl/installer';

const [id, url, assetsHost, folder] = process.argv.slice(2);
const start = process.hrtime.bigint();
await install({ id, url }, folder, { assetsHost, side: 'client' });
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
process.stdout.write(`${seconds}\n`);

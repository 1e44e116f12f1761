// A release channel on loopback https: a certificate and a minisign key made for the test, a
// package and the manifest that describes it. `publish` changes what the manifest offers.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

export const platformKey = () => `linux-${os.arch() === 'x64' ? 'x86_64' : os.arch()}`;

export async function releaseServer(pkg) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'wrenly-release-'));
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: 'ignore' });
  writeFileSync(path.join(dir, 'package'), pkg);
  for (const name of ['release', 'stranger']) run('minisign', ['-G', '-W', '-p', `${name}.pub`, '-s', `${name}.key`]);
  const signatureBy = (name) => {
    run('minisign', ['-S', '-s', `${name}.key`, '-m', 'package', '-x', `package.${name}.minisig`]);
    return readFileSync(path.join(dir, `package.${name}.minisig`)).toString('base64');
  };
  const signatures = { release: signatureBy('release'), stranger: signatureBy('stranger') };
  run('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', 'key.pem', '-out', 'cert.pem',
  ]);

  let manifest = null;
  const fetched = [];
  const server = https.createServer(
    { key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) },
    (req, res) => {
      fetched.push(req.url);
      if (req.url === '/latest.json' && manifest) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(manifest));
      } else if (req.url === '/package') {
        res.writeHead(200, { 'content-type': 'application/octet-stream' });
        res.end(pkg);
      } else {
        res.writeHead(404);
        res.end();
      }
    },
  );
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    fetched,
    // Offers `version`, signed by the release key or, with `signer: 'stranger'`, by another one.
    publish(version, { signer = 'release' } = {}) {
      manifest = {
        version,
        notes: `Release ${version}.`,
        pub_date: '2026-12-01T08:00:00Z',
        platforms: { [platformKey()]: { url: `${base}/package`, signature: signatures[signer] } },
      };
    },
    // What the test build reads to trust this channel.
    env: {
      WRENLY_TEST_UPDATER_STABLE_URL: `${base}/latest.json`,
      WRENLY_TEST_UPDATER_CA: path.join(dir, 'cert.pem'),
      WRENLY_TEST_UPDATER_PUBKEY: readFileSync(path.join(dir, 'release.pub')).toString('base64'),
    },
    close() {
      server.closeAllConnections();
      server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

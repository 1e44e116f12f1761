// An update installed for real: a copy of the program in a temporary folder finds a signed newer
// release on a loopback https server, puts the package in place of itself and restarts into it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { Session, binary, makeHome } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function exeOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

describe('update install', () => {
  it('replaces the installed program with the signed package and restarts into it', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'wrenly-update-'));
    const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: 'ignore' });
    const installed = path.join(dir, 'bin', 'wrenly');
    mkdirSync(path.dirname(installed));
    copyFileSync(binary, installed);
    chmodSync(installed, 0o755);

    // The package: the same program with a marker after it, signed with a key made here.
    const marker = `\nupdate-marker-${process.pid}\n`;
    const pkg = Buffer.concat([readFileSync(binary), Buffer.from(marker)]);
    writeFileSync(path.join(dir, 'package'), pkg);
    run('minisign', ['-G', '-W', '-p', 'release.pub', '-s', 'release.key']);
    run('minisign', ['-S', '-s', 'release.key', '-m', 'package']);
    run('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
      '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', 'key.pem', '-out', 'cert.pem',
    ]);
    const signature = readFileSync(path.join(dir, 'package.minisig')).toString('base64');
    let base = '';
    const server = https.createServer(
      { key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) },
      (req, res) => {
        if (req.url === '/latest.json') {
          res.writeHead(200, { 'content-type': 'application/json' });
          res.end(JSON.stringify({
            version: '9.0.0',
            notes: 'A marker at the end.',
            pub_date: '2026-12-01T08:00:00Z',
            platforms: { [`linux-${os.arch() === 'x64' ? 'x86_64' : os.arch()}`]: { url: `${base}/package`, signature } },
          }));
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
    base = `https://127.0.0.1:${server.address().port}`;

    const home = makeHome();
    let s;
    let pid = 0;
    try {
      s = await Session.start({
        program: installed,
        env: {
          ...home.env,
          DEEPSEEK_API_KEY: 'sk-test',
          WRENLY_TEST_UPDATER_STABLE_URL: `${base}/latest.json`,
          WRENLY_TEST_UPDATER_CA: path.join(dir, 'cert.pem'),
          WRENLY_TEST_UPDATER_PUBKEY: readFileSync(path.join(dir, 'release.pub')).toString('base64'),
        },
      });
      pid = s.processIds().find((id) => exeOf(id) === installed);
      assert.ok(pid, 'the program runs from its installed copy');

      const found = await s.invoke('check_for_updates', {});
      assert.equal(found.ok, true, JSON.stringify(found));
      assert.equal(found.v.available, true);
      assert.equal(found.v.version, '9.0.0');

      // The install never answers: the program restarts.
      await s.execute(`window.webkit.messageHandlers.wrenly.postMessage({ cmd: 'install_update', args: {} }); return null;`);
      await until(() => readFileSync(installed).subarray(-marker.length).toString() === marker, 'the package in place');
      // The same process runs the new file: execv keeps the pid, and the link no longer names a
      // replaced file.
      await until(() => exeOf(pid) === installed, 'the restart into the new file');
      assert.equal(readFileSync(`/proc/${pid}/cmdline`).toString().includes('--automation'), true);
      assert.deepEqual(
        execFileSync('ls', [path.dirname(installed)], { encoding: 'utf8' }).trim().split('\n'),
        ['wrenly'],
        'no temporary file is left beside the program',
      );
    } finally {
      if (pid) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
      await s?.close();
      server.close();
      await sleep(500);
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

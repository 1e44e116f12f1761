// The settings pane in the real window: opened with Ctrl+comma, the trust mode switched from it,
// and an update check against a loopback https manifest.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// An https server on loopback with a certificate made for this test.
async function manifestServer(manifest) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'wrenly-tls-'));
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'),
  ], { stdio: 'ignore' });
  const server = https.createServer(
    { key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) },
    (req, res) => {
      res.writeHead(req.url === '/latest.json' ? 200 : 404, { 'content-type': 'application/json' });
      res.end(req.url === '/latest.json' ? JSON.stringify(manifest) : '');
    },
  );
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `https://127.0.0.1:${server.address().port}/latest.json`,
    ca: path.join(dir, 'cert.pem'),
    close: () => {
      server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('settings pane', () => {
  it('opens with Ctrl+comma, switches the trust mode and finds the newer release', async () => {
    const manifest = {
      version: '0.3.0',
      notes: 'Faster panel.',
      pub_date: '2026-12-01T08:00:00Z',
      platforms: { 'linux-x86_64': { url: 'https://127.0.0.1:1/pkg', signature: 'x' } },
    };
    const server = await manifestServer(manifest);
    const home = makeHome();
    let s;
    try {
      s = await Session.start({
        env: {
          ...home.env,
          DEEPSEEK_API_KEY: 'sk-test',
          WRENLY_TEST_UPDATER_STABLE_URL: server.url,
          WRENLY_TEST_UPDATER_CA: server.ca,
        },
      });
      // The shortcut is listened for once the page has started; press it until the pane is there.
      await until(
        () =>
          s.execute(`
            if (document.querySelector('[role=dialog][aria-label=Settings]')) return true;
            document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }));
            return false;`),
        'the pane',
      );

      await until(
        () => s.execute(`return [...document.querySelectorAll('input[name=trustMode]')].length === 2`),
        'the trust options',
      );
      await s.execute(`[...document.querySelectorAll('input[name=trustMode]')][1].click()`);
      await until(async () => {
        const reply = await s.invoke('get_agent_settings', {});
        return reply.ok && reply.v.trustMode === 'yolo';
      }, 'yolo in the settings');
      assert.equal(await s.execute(`return document.querySelectorAll('input[name=trustMode]')[1].checked`), true);

      await s.execute(
        `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Check for updates').click()`,
      );
      const status = await until(
        () => s.execute(`return document.querySelector('.update-status')?.textContent?.startsWith('Update available') ? document.querySelector('.update-status').textContent : null`),
        'the update status',
      );
      assert.equal(status, 'Update available: v0.3.0');
      assert.equal(
        await s.execute(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Install v0.3.0')`),
        true,
      );
    } finally {
      await s?.close();
      home.remove();
      server.close();
    }
  });
});

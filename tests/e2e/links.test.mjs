// Links out of the page: the opener gets allowed addresses, the main frame stays on our page.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Makes a desktop entry that records every URL it is asked to open, the default for web links.
function installUrlRecorder(home) {
  const log = path.join(home.root, 'opened.txt');
  const script = path.join(home.root, 'record-url.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = path.join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(path.join(apps, 'url-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n`);
  writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=url-recorder.desktop\nx-scheme-handler/https=url-recorder.desktop\nx-scheme-handler/mailto=url-recorder.desktop\n');
  return async (count) => {
    for (let i = 0; i < 50 && (!existsSync(log) || readFileSync(log, 'utf8').split('\n').filter(Boolean).length < count); i++)
      await sleep(100);
    return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
  };
}

describe('links and navigation', () => {
  let home;
  let s;
  let opened;
  before(async () => {
    home = makeHome();
    opened = installUrlRecorder(home);
    s = await Session.start({ env: home.env });
  });
  after(async () => {
    await s?.close();
    home?.remove();
  });

  it('opens allowed addresses through the opener built-in', async () => {
    assert.deepEqual(await s.invoke('plugin:opener|open_url', { url: 'https://example.org/a' }), { ok: true, v: null });
    assert.deepEqual(await opened(1), ['https://example.org/a']);
  });

  it('sends new-tab link clicks to the opener and leaves others alone', async () => {
    await s.execute(`
      for (const [id, href, target] of [['out', 'https://example.org/b', '_blank'], ['ftp', 'ftp://example.org/c', '_blank']]) {
        const a = document.createElement('a'); a.id = id; a.href = href; a.target = target; a.textContent = id;
        document.body.appendChild(a);
      }
      const cancelled = document.createElement('a'); cancelled.id = 'cancelled'; cancelled.href = 'https://example.org/d';
      cancelled.target = '_blank'; cancelled.addEventListener('click', (e) => e.preventDefault());
      document.body.appendChild(cancelled);`);
    for (const id of ['cancelled', 'ftp', 'out']) await s.execute(`document.getElementById('${id}').click()`);
    const urls = await opened(2);
    assert.ok(urls.includes('https://example.org/b'), JSON.stringify(urls));
    assert.ok(!urls.some((u) => u.includes('/c') || u.includes('/d')), JSON.stringify(urls));
    assert.match(await s.execute('return location.href'), /^app:\/\/localhost\//);
  });

  it('keeps the main frame on the program page', async () => {
    await s.execute("setTimeout(() => { location.href = 'https://example.org/elsewhere'; }, 0)");
    await sleep(500);
    assert.match(await s.execute('return location.href'), /^app:\/\/localhost\//);
    await s.execute("setTimeout(() => { location.href = 'data:text/html,<p>x</p>'; }, 0)");
    await sleep(500);
    assert.match(await s.execute('return location.href'), /^app:\/\/localhost\//);
  });
});

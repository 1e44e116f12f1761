// The real window: page from memory, the bridge, the permission check, storage across runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

function windowsNamed(name, { visibleOnly = false } = {}) {
  const args = ['search', ...(visibleOnly ? ['--onlyvisible'] : []), '--name', `^${name}$`];
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

describe('the window and its page', () => {
  let home;
  let s;
  before(async () => {
    home = makeHome();
    s = await Session.start({ env: home.env });
  });
  after(async () => {
    await s?.close();
    home?.remove();
  });

  it('exists hidden, titled Wrenly', async () => {
    assert.equal(await s.execute('return document.title'), 'Wrenly');
    assert.ok(windowsNamed('Wrenly').length >= 1, 'an X window titled Wrenly exists');
    assert.deepEqual(windowsNamed('Wrenly', { visibleOnly: true }), []);
  });

  it('comes from memory with the right content types', async () => {
    const served = await s.executeAsync(`
      const done = arguments[arguments.length - 1];
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const style = document.querySelector('link[rel=stylesheet][href^="/assets/"]').getAttribute('href');
      Promise.all([location.href, script, style, '/settings'].map(async (u) => {
        const r = await fetch(u);
        return { u, type: r.headers.get('content-type'), size: (await r.text()).length };
      })).then(done, (e) => done(String(e)));`);
    assert.ok(Array.isArray(served), String(served));
    const [page, script, style, fallback] = served;
    assert.match(page.u, /^app:\/\/localhost\/index\.html$/);
    assert.equal(page.type, 'text/html');
    assert.equal(script.type, 'text/javascript');
    assert.ok(script.size > 1000);
    assert.equal(style.type, 'text/css');
    assert.equal(fallback.type, 'text/html');
    assert.equal(await s.execute("return document.getElementById('root').childElementCount > 0"), true);
  });

  it('answers commands through the bridge', async () => {
    assert.deepEqual(await s.invoke('get_chat_stor', {}), { ok: false, e: 'Command get_chat_stor not found' });
    assert.deepEqual(await s.invoke('Get_Chat_Store', {}), { ok: false, e: 'Command Get_Chat_Store not found' });
    assert.deepEqual(await s.invoke('append_error_log', { message: 'm' }), {
      ok: false,
      e: 'invalid args `code` for command `append_error_log`: command append_error_log missing required key code',
    });
    assert.deepEqual(await s.invoke('append_error_log', { code: 5, message: 'm' }), {
      ok: false,
      e: 'invalid args `code` for command `append_error_log`: invalid type: integer `5`, expected a string',
    });
    assert.deepEqual(await s.invoke('append_error_log', { code: 'c', message: 'm', detail: null }), { ok: true, v: null });
    const info = await s.invoke('get_platform_info', 'not an object');
    assert.equal(info.ok, true, JSON.stringify(info));
    assert.equal(info.v.os, 'linux');
    // Key order as the page sees it (the driver's own serialisation does not keep it).
    const keys = await s.executeAsync(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.wrenly.postMessage({ cmd: 'get_platform_info', args: {} })
        .then((r) => done(Object.keys(JSON.parse(r).v).join(',')));`);
    assert.match(keys, /^os,trayRegionLabel,panelModeMenuLabel,hideToTrayLabel,trayTooltip,/);
  });

  it('refuses built-ins the page is not granted', async () => {
    for (const key of ['plugin:window|close', 'plugin:window|set_size', 'plugin:global-shortcut|register']) {
      assert.deepEqual(await s.invoke(key, { label: 'main' }), { ok: false, e: `Command ${key} not allowed by ACL` });
    }
    assert.deepEqual(await s.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
      ok: false,
      e: 'Not allowed to open url file:///etc/passwd',
    });
  });

  it('delivers events to listeners', async () => {
    const r = await s.invoke('plugin:event|listen', { event: 'window-mode-changed', handler: 7 });
    assert.deepEqual(r, { ok: true, v: 7 });
  });
});

describe('local storage', () => {
  it('survives a restart', async () => {
    const home = makeHome();
    let s;
    try {
      s = await Session.start({ env: home.env });
      await s.execute("localStorage.setItem('wrenly_e2e_probe', 'kept')");
      await s.close();
      s = await Session.start({ env: home.env });
      assert.equal(await s.execute("return localStorage.getItem('wrenly_e2e_probe')"), 'kept');
    } finally {
      await s?.close();
      home.remove();
    }
  });
});

// The tray icon, the global shortcut, the menus and the exit guard on a real X desktop: Xvfb with
// openbox and trayer as the XEmbed tray (scripts/with-session.sh provides X, openbox and D-Bus).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { Session, binary, makeHome } from './driver.mjs';
import { activeWindow, clickAt as click, frame, geometry, key, programWindows, startTray, viewable, x as run } from './support/desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SCREEN_WIDTH = 1920;

async function waitFor(what, fn, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// ---- X facts through the standard tools ----

const windowState = (id) => run('xprop', ['-id', String(id), '_NET_WM_STATE']);
// The program's window "main" and its tray icon.
const windowsOf = (pid) => programWindows([pid]);

// Visible menu-sized windows of the program other than its window "main".
function popupsOf(pid, main) {
  const ids = run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '.*']);
  return ids
    .split('\n')
    .filter(Boolean)
    .map(Number)
    .filter((id) => id !== main)
    .map(geometry)
    .filter((g) => g.height > 100);
}

// ---- processes ----

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  child.kill('SIGTERM');
  return new Promise((r) => child.once('exit', r));
}

// The web processes may still write their caches for a moment after the program ends.
async function removeHome(home) {
  for (let i = 0; ; i++) {
    try {
      home?.remove();
      return;
    } catch (err) {
      if (i >= 20) throw err;
      await sleep(100);
    }
  }
}

// Starts the program directly (no automation), so its exit status can be read.
async function launch(home) {
  const child = spawn(binary, [], { env: { ...process.env, ...home.env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const wins = await waitFor('the window and the tray icon', () => {
    const w = windowsOf(child.pid);
    return w.main && w.icon ? w : null;
  });
  return { child, exited, log: () => log, ...wins };
}

function iconCentre(icon) {
  const g = geometry(icon);
  return { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) };
}

// Where the panel's frame goes for a click at (x, y): centred under the pointer, 4 px below a
// 22 px icon, kept 8 px inside the screen's sides.
function panelPlace(clickX, clickY, width) {
  const x = Math.min(Math.max(Math.round(clickX + 11 - width / 2), 8), SCREEN_WIDTH - width - 8);
  return { x, y: clickY + 26 };
}

describe('the tray icon and the shortcut', () => {
  let home;
  let tray;
  let app;
  before(async () => {
    home = makeHome();
    tray = await startTray();
    app = await launch(home);
  });
  after(async () => {
    await stop(app?.child);
    await tray?.stop();
    await removeHome(home);
  });

  it('starts hidden, with its icon in the tray', async () => {
    await sleep(300);
    assert.equal(viewable(app.main), false);
    const icon = geometry(app.icon);
    assert.ok(icon.viewable, 'the icon is embedded');
    assert.ok(icon.y < 32 && icon.x > SCREEN_WIDTH - 100, `the icon sits in the tray: ${JSON.stringify(icon)}`);
  });

  it('a click on the icon drops the panel beside it, a second click hides it', async () => {
    const c = iconCentre(app.icon);
    await click(c.x, c.y);
    await waitFor('the panel', () => viewable(app.main));
    const g = geometry(app.main);
    assert.equal(g.width, 600);
    assert.equal(g.height, 920);
    const f = frame(app.main);
    const want = panelPlace(c.x, c.y, g.width);
    assert.ok(Math.abs(f.x - want.x) <= 2, `frame x ${f.x}, expected about ${want.x}`);
    assert.equal(f.y, want.y);
    assert.match(windowState(app.main), /_NET_WM_STATE_ABOVE/);
    await waitFor('focus on the panel', () => activeWindow() === app.main);

    await click(c.x, c.y);
    await waitFor('the panel to hide', () => !viewable(app.main));
  });

  it('a right click on the icon opens the tray menu and leaves the window alone', async () => {
    const c = iconCentre(app.icon);
    await click(c.x, c.y, 3);
    const menu = await waitFor('the tray menu', () => popupsOf(app.child.pid, app.main)[0]);
    assert.ok(Math.abs(menu.x - c.x) < 300 && menu.y < 100, `the menu opens at the pointer: ${JSON.stringify(menu)}`);
    key('Escape');
    await waitFor('the menu to close', () => popupsOf(app.child.pid, app.main).length === 0);
    assert.equal(viewable(app.main), false);
  });

  it('Ctrl+Shift+Space toggles the panel from anywhere', async () => {
    const c = iconCentre(app.icon);
    key('ctrl+shift+space');
    await waitFor('the panel', () => viewable(app.main));
    // The anchor of the last tray event still places it.
    const f = frame(app.main);
    const want = panelPlace(c.x, c.y, geometry(app.main).width);
    assert.ok(Math.abs(f.x - want.x) <= 2, `frame x ${f.x}, expected about ${want.x}`);
    await waitFor('focus on the panel', () => activeWindow() === app.main);
    key('ctrl+shift+space');
    await waitFor('the panel to hide', () => !viewable(app.main));
  });

  it('the close button only hides; the process, the icon and the shortcut live on', async () => {
    key('ctrl+shift+space');
    await waitFor('the panel', () => viewable(app.main));
    run('wmctrl', ['-i', '-c', String(app.main)]);
    await waitFor('the panel to hide', () => !viewable(app.main));
    await sleep(300);
    assert.equal(app.child.exitCode, null, 'still running');
    assert.ok(geometry(app.icon).viewable);
    key('ctrl+shift+space');
    await waitFor('the panel again', () => viewable(app.main));
  });

  it('Ctrl+W hides to the tray and Ctrl+Q quits with status 0', async () => {
    if (!viewable(app.main)) key('ctrl+shift+space');
    await waitFor('the focused panel', () => viewable(app.main) && activeWindow() === app.main);
    key('ctrl+w');
    await waitFor('the panel to hide', () => !viewable(app.main));
    key('ctrl+shift+space');
    await waitFor('the focused panel', () => viewable(app.main) && activeWindow() === app.main);
    key('ctrl+q');
    const { code, signal } = await Promise.race([app.exited, sleep(8000).then(() => ({ code: 'timeout' }))]);
    assert.equal(signal, null);
    assert.equal(code, 0, app.log());
  });
});

describe('a shortcut already taken by another program', () => {
  let homes = [];
  let tray;
  let first;
  let second;
  before(async () => {
    homes = [makeHome(), makeHome()];
    tray = await startTray();
    first = await launch(homes[0]);
  });
  after(async () => {
    await stop(first?.child);
    await stop(second?.child);
    await tray?.stop();
    for (const h of homes) await removeHome(h);
  });

  it('does not stop start-up; the program that holds it keeps it', async () => {
    second = await launch(homes[1]);
    await sleep(500);
    assert.equal(second.child.exitCode, null, second.log());
    assert.ok(geometry(second.icon).viewable, 'the second icon is in the tray');
    assert.equal(second.log().includes('Failed to setup app'), false);
    key('ctrl+shift+space');
    await waitFor('the first program\'s panel', () => viewable(first.main));
    await sleep(300);
    assert.equal(viewable(second.main), false);
    // Hidden again: without a tray anchor the panel sits in the corner, over the tray.
    key('ctrl+shift+space');
    await waitFor('the first program\'s panel to hide', () => !viewable(first.main));
    assert.equal(viewable(second.main), false);

    // The second program still answers its tray icon.
    const c = iconCentre(second.icon);
    await click(c.x, c.y);
    await waitFor('the second program\'s panel', () => viewable(second.main));
  });

  it('Quit in the tray menu ends the program with status 0', async () => {
    const c = iconCentre(second.icon);
    await click(c.x, c.y, 3);
    await sleep(400);
    // The last entry of the menu is Quit.
    key('Up');
    await sleep(100);
    key('Return');
    const { code, signal } = await Promise.race([second.exited, sleep(8000).then(() => ({ code: 'timeout' }))]);
    assert.equal(signal, null);
    assert.equal(code, 0, second.log());
    assert.equal(first.child.exitCode, null, 'the other program goes on');
  });
});

describe('window modes and menus with the page loaded', () => {
  let home;
  let tray;
  let s;
  let main;
  before(async () => {
    home = makeHome();
    tray = await startTray();
    s = await Session.start({ env: home.env });
    const pids = s.processIds();
    main = await waitFor('the window', () => pids.map((p) => windowsOf(p).main).find(Boolean));
    // Record the events the page receives.
    await s.execute(`
      window.__seen = [];
      const inner = window.__wrenlyEvent;
      window.__wrenlyEvent = (n, p) => { window.__seen.push([n, p]); if (typeof inner === 'function') inner(n, p); };`);
    let handler = 9000;
    for (const name of ['window-mode-changed', 'menu-new-chat', 'menu-show-about', 'menu-cycle-theme'])
      assert.equal((await s.invoke('plugin:event|listen', { event: name, handler: ++handler })).ok, true);
  });
  after(async () => {
    await s?.close();
    await tray?.stop();
    await removeHome(home);
  });

  const seen = async (name) => (await s.execute('return window.__seen')).filter(([n]) => n === name);
  const clearSeen = () => s.execute('window.__seen.length = 0');

  it('answers and sets the window mode', async () => {
    assert.deepEqual(await s.invoke('get_window_mode', {}), { ok: true, v: 'panel' });
    assert.deepEqual(await s.invoke('set_window_mode', { mode: 'Floating' }), { ok: true, v: 'Floating' });
    assert.deepEqual(await s.invoke('get_window_mode', {}), { ok: true, v: 'panel' });
    assert.equal(viewable(main), false, 'a panel stays hidden');
    assert.deepEqual(await s.invoke('set_window_mode', { mode: 'windowed', anchorTray: true }), {
      ok: true,
      v: 'windowed',
    });
    await waitFor('the windowed window', () => viewable(main));
    const g = geometry(main);
    assert.equal(g.width, 1283);
    assert.equal(g.height, 858);
    assert.doesNotMatch(windowState(main), /_NET_WM_STATE_ABOVE/);
    assert.deepEqual(await s.invoke('fit_window_to_content', { contentWidth: 400, contentHeight: 300 }), {
      ok: true,
      v: null,
    });
    assert.deepEqual((await s.invoke('fit_window_to_content', { contentWidth: -4, contentHeight: 1 })).ok, false);
    assert.deepEqual(await s.invoke('mark_window_user_resized', {}), { ok: true, v: null });
    const modes = (await seen('window-mode-changed')).map(([, p]) => p);
    assert.deepEqual(modes, ['panel', 'windowed']);
  });

  it('follows the window manager out of fullscreen into Floating', async () => {
    await clearSeen();
    assert.deepEqual(await s.invoke('set_window_mode', { mode: 'fullscreen' }), { ok: true, v: 'fullscreen' });
    await waitFor('fullscreen', () => /_NET_WM_STATE_FULLSCREEN/.test(windowState(main)));
    await waitFor('the fullscreen size', () => geometry(main).width === SCREEN_WIDTH);
    run('wmctrl', ['-i', '-r', String(main), '-b', 'remove,fullscreen']);
    await waitFor('Floating', async () => (await s.invoke('get_window_mode', {})).v === 'floating');
    await waitFor('the floating size', () => geometry(main).width === 1283);
    assert.match(windowState(main), /_NET_WM_STATE_ABOVE/);
    await sleep(300);
    const modes = (await seen('window-mode-changed')).map(([, p]) => p);
    assert.deepEqual(modes, ['fullscreen', 'floating', 'floating']);
  });

  it('handles each menu activation once', async () => {
    await waitFor('focus', () => {
      run('xdotool', ['windowactivate', String(main)]);
      return activeWindow() === main;
    });
    await clearSeen();
    key('ctrl+n');
    await sleep(500);
    assert.equal((await seen('menu-new-chat')).length, 1);

    // The tray menu's "About Wrenly" (fifth item) sends the page's event, once.
    const icon = (() => {
      for (const p of s.processIds()) {
        const w = windowsOf(p);
        if (w.icon) return w.icon;
      }
      return undefined;
    })();
    assert.ok(icon, 'the tray icon');
    const c = iconCentre(icon);
    await click(c.x, c.y, 3);
    await sleep(400);
    for (let i = 0; i < 5; i++) key('Down');
    key('Return');
    await waitFor('the About event', async () => (await seen('menu-show-about')).length > 0);
    await sleep(300);
    assert.equal((await seen('menu-show-about')).length, 1);
    assert.equal((await seen('menu-new-chat')).length, 1);
  });

  it('the standard About item opens the shell\'s own dialog and tells the page nothing', async () => {
    await waitFor('focus', () => {
      run('xdotool', ['windowactivate', String(main)]);
      return activeWindow() === main;
    });
    await clearSeen();
    // F10 opens the menu bar's first submenu, whose first item is About.
    key('F10');
    await sleep(300);
    key('Down');
    key('Return');
    const dialog = await waitFor('the About dialog', () =>
      run('xdotool', ['search', '--onlyvisible', '--name', '^About Wrenly$']).split('\n').filter(Boolean)[0],
    );
    key('Escape');
    await waitFor('the dialog to close', () => !viewable(dialog));
    assert.deepEqual(await seen('menu-show-about'), []);
  });
});

// Window modes in the real window under openbox, read back with the window manager's own tools:
// the outer frame is the client's place and size from xwininfo widened by _NET_FRAME_EXTENTS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SCREEN = { width: 1920, height: 1080 };

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

async function waitFor(what, fn, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

function client(id) {
  const out = run('xwininfo', ['-id', String(id)]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    viewable: /Map State: IsViewable/.test(out),
  };
}

function frame(id) {
  const c = client(id);
  const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(run('xprop', ['-id', String(id), '_NET_FRAME_EXTENTS']));
  const [left, right, top, bottom] = m ? m.slice(1).map(Number) : [0, 0, 0, 0];
  return {
    x: c.x - left,
    y: c.y - top,
    width: c.width + left + right,
    height: c.height + top + bottom,
    inner: { width: c.width, height: c.height },
    viewable: c.viewable,
  };
}

// The frame once the window manager has stopped moving it.
async function settledFrame(id) {
  let last = JSON.stringify(frame(id));
  return waitFor('the window to settle', async () => {
    await sleep(150);
    const now = frame(id);
    const same = JSON.stringify(now) === last;
    last = JSON.stringify(now);
    return same && now.viewable ? now : null;
  });
}

const windowState = (id) => run('xprop', ['-id', String(id), '_NET_WM_STATE']);
const shortcut = () => run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+space']);

function mainWindowOf(pids) {
  for (const pid of pids)
    for (const id of run('xdotool', ['search', '--all', '--pid', String(pid), '--name', '^Wrenly$']).split('\n'))
      if (id && /_NET_WM_WINDOW_TYPE_NORMAL/.test(run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']))) return Number(id);
  return undefined;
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

// Where a frame of this size belongs.
const corner = (f) => ({ x: SCREEN.width - f.width - 12, y: 8 });
const centre = (f) => ({ x: (SCREEN.width - f.width) / 2, y: (SCREEN.height - f.height) / 2 });

describe('window placement', () => {
  let home;
  let s;
  let main;
  before(async () => {
    home = makeHome();
    s = await Session.start({ env: home.env });
    main = await waitFor('the window', () => mainWindowOf(s.processIds()));
  });
  after(async () => {
    await s?.close();
    await removeHome(home);
  });

  const mode = async (name) => assert.equal((await s.invoke('set_window_mode', { mode: name })).ok, true);
  const recorded = async () => (await s.invoke('get_window_mode', {})).v;
  const visible = () => client(main).viewable;
  // Closing by the window manager only hides the window.
  const close = async () => {
    if (!visible()) return;
    run('wmctrl', ['-i', '-c', String(main)]);
    await waitFor('the window to hide', () => !visible());
  };
  const showByShortcut = async () => {
    shortcut();
    await waitFor('the window', () => visible());
  };
  const leaveFullscreenByTheDesktop = async () => {
    await mode('fullscreen');
    await waitFor('fullscreen', () => /_NET_WM_STATE_FULLSCREEN/.test(windowState(main)));
    run('wmctrl', ['-i', '-r', String(main), '-b', 'remove,fullscreen']);
    await waitFor('Floating', async () => (await recorded()) === 'floating');
  };

  // Each row starts from a hidden window; the first one finds it never shown.
  const cases = [
    {
      name: 'the first panel the shortcut shows sits in the top-right corner',
      steps: [showByShortcut],
      size: { width: 600, height: 920 },
      place: corner,
    },
    {
      name: 'the panel chosen while windowed moves into the corner',
      steps: [() => mode('windowed'), () => settledFrame(main), () => mode('panel')],
      size: { width: 600, height: 920 },
      place: corner,
    },
    {
      name: 'windowed chosen from the panel is centred',
      steps: [showByShortcut, () => settledFrame(main), () => mode('windowed')],
      size: { width: 1283, height: 858 },
      place: centre,
    },
    {
      name: 'after windowed was closed, the shortcut drops the panel into the corner',
      steps: [() => mode('windowed'), () => settledFrame(main), close, showByShortcut],
      size: { width: 600, height: 920 },
      place: corner,
    },
    {
      name: 'leaving fullscreen by the desktop gives a centred floating window',
      steps: [showByShortcut, () => settledFrame(main), leaveFullscreenByTheDesktop],
      size: { width: 1283, height: 858 },
      place: centre,
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await close();
      for (const step of c.steps) await step();
      const f = await waitFor('the new size', async () => {
        const settled = await settledFrame(main);
        return settled.inner.width === c.size.width && settled.inner.height === c.size.height ? settled : null;
      });
      const want = c.place(f);
      // A centred frame of odd slack may round either way.
      assert.ok(Math.abs(f.x - want.x) <= 0.5 && Math.abs(f.y - want.y) <= 0.5, `frame ${JSON.stringify(f)}, expected at ${JSON.stringify(want)}`);
      assert.ok(f.x >= 0 && f.y >= 0, 'on screen');
    });
  }

  const cameBackAsAPanel = async () => {
    await showByShortcut();
    const f = await settledFrame(main);
    assert.doesNotMatch(windowState(main), /_NET_WM_STATE_FULLSCREEN/);
    assert.equal(await recorded(), 'panel');
    assert.deepEqual(f.inner, { width: 600, height: 920 });
    assert.deepEqual({ x: f.x, y: f.y }, corner(f));
  };

  it('a fullscreen the desktop ended does not come back when the window is shown again', async () => {
    await close();
    await showByShortcut();
    await settledFrame(main);
    await leaveFullscreenByTheDesktop();
    await close();
    await cameBackAsAPanel();
  });

  it('a fullscreen window closed by the window manager comes back as a panel', async () => {
    await close();
    await showByShortcut();
    await mode('fullscreen');
    await waitFor('fullscreen', () => /_NET_WM_STATE_FULLSCREEN/.test(windowState(main)));
    await close();
    await cameBackAsAPanel();
  });

  it('fitting twice with the same content changes nothing', async () => {
    await close();
    await mode('windowed');
    const before = await settledFrame(main);
    for (let i = 0; i < 2; i++)
      assert.deepEqual(await s.invoke('fit_window_to_content', { contentWidth: 100, contentHeight: 100 }), { ok: true, v: null });
    // The requests reach the window manager in order: a later size change settles behind this one.
    assert.deepEqual(await s.invoke('get_window_mode', {}), { ok: true, v: 'windowed' });
    const after = await settledFrame(main);
    assert.deepEqual(after, before);
    assert.deepEqual(after.inner, { width: 1283, height: 858 });
  });
});

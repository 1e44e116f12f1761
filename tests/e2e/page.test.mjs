// The page frame in the real window: first paint per stored theme, the mode chips, the About
// dialog, and screenshots of the panel and windowed layouts (kept under test-artifacts/).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.resolve(here, '../../test-artifacts');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const BACKGROUND = { light: 'rgb(248, 249, 252)', dark: 'rgb(10, 10, 10)' };

async function waitFor(what, probe, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// The page's root container.
const ROOT = 'document.querySelector("#root > div")';

async function reload(s) {
  await s.execute('setTimeout(() => location.reload(), 0)');
  await sleep(300);
  await s.waitLoaded();
  await waitFor('the full view', () => s.execute('return !!document.querySelector(".app-titlebar")'));
}

// Runs the start page's inline script alone in a frame of the same origin, without the bundle.
function inlineScriptTheme(s) {
  return s.executeAsync(`
    const done = arguments[arguments.length - 1];
    fetch('/index.html').then((r) => r.text()).then((html) => {
      const doc = new DOMParser().parseFromString(html, 'text/html');
      const inline = [...doc.querySelectorAll('script')].find((el) => !el.src);
      const frame = document.createElement('iframe');
      frame.style.display = 'none';
      frame.srcdoc = '<!doctype html><html><head><script>' + inline.textContent +
        '<\\/script></head><body></body></html>';
      frame.onload = () => {
        const theme = frame.contentDocument.documentElement.getAttribute('data-theme');
        frame.remove();
        done(theme);
      };
      document.body.appendChild(frame);
    }, (err) => done('error: ' + err));`);
}

// What the window shows on the X screen (the web view paints without compositing, and its own
// snapshot of a panel at rest never arrives).
async function screenshot(s, name) {
  const [id] = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Wrenly$'], { encoding: 'utf8' }).split('\n');
  const png = execFileSync('import', ['-window', id, 'png:-']);
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(path.join(artifacts, `${name}.png`), png);
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

async function element(s, css) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  return found[ELEMENT];
}

async function startSession(env) {
  const home = makeHome();
  const s = await Session.start({ env: { ...home.env, ...env } });
  await waitFor('the full view', () => s.execute('return !!document.querySelector(".app-titlebar")'));
  return { home, s };
}

async function stop({ home, s } = {}) {
  await s?.close();
  try {
    home?.remove();
  } catch {
    // The web process may still be writing its caches.
  }
}

// GTK_THEME picks the desktop colour scheme that the web view's media query reports.
for (const [desktop, gtkTheme] of [
  ['light', 'Adwaita'],
  ['dark', 'Adwaita:dark'],
]) {
  describe(`first paint on a desktop preferring ${desktop}`, () => {
    let run;
    before(async () => {
      run = await startSession({ GTK_THEME: gtkTheme });
    });
    after(() => stop(run));

    it('has the stored theme, before the page script and after it', async () => {
      const { s } = run;
      assert.equal(await s.execute('return matchMedia("(prefers-color-scheme: dark)").matches'), desktop === 'dark');
      for (const [stored, theme, kept] of [
        ['light', 'light', 'light'],
        ['dark', 'dark', 'dark'],
        ['system', desktop, 'system'],
        [null, desktop, 'system'],
        ['purple', desktop, 'system'],
      ]) {
        await s.execute(
          'const v = arguments[0]; v === null ? localStorage.removeItem("wrenly_theme") : localStorage.setItem("wrenly_theme", v)',
          stored,
        );
        assert.equal(await inlineScriptTheme(s), theme, `start page script with ${stored}`);
        await reload(s);
        const [attr, background, storedAfter] = await s.execute(
          'return [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor, localStorage.getItem("wrenly_theme")]',
        );
        assert.deepEqual([attr, background, storedAfter], [theme, BACKGROUND[theme], kept], `page with ${stored}`);
      }
    });
  });
}

describe('page frame', () => {
  let run;
  let s;
  before(async () => {
    run = await startSession({});
    s = run.s;
  });
  after(() => stop(run));

  it('switches the window mode from a chip', async (t) => {
    const probe = await s.invoke('set_window_mode', { mode: 'panel', anchorTray: false });
    if (!probe.ok && probe.e === 'Command set_window_mode not found') {
      t.skip('the native window commands are not built yet: Command set_window_mode not found');
      return;
    }
    assert.deepEqual(probe, { ok: true, v: 'panel' });

    await s.execute('document.querySelector(".mode-chip[aria-label=\\"Window\\"]").click()');
    await waitFor('windowed layout', () => s.execute(`return ${ROOT}.className.includes("mode-windowed")`));
    assert.deepEqual(await s.invoke('get_window_mode', {}), { ok: true, v: 'windowed' });
    const windowed = await s.execute(`const root = ${ROOT};
      return [root.className, getComputedStyle(document.querySelector('.app-titlebar')).display,
              !!document.querySelector('a.skip-link[href="#wrenly-main-content"]')]`);
    assert.deepEqual(windowed, [
      'app-container framed mode-windowed titlebar-integrated platform-linux view-expanded native-menu-chrome hide-integrated-titlebar',
      'none',
      true,
    ]);

    await s.execute('document.querySelector(".mode-chip[aria-label=\\"Panel\\"]").click()');
    await waitFor('panel layout', () => s.execute(`return ${ROOT}.className.includes("mode-panel")`));
    const panel = await s.execute(`const root = ${ROOT}; const style = getComputedStyle(root);
      return [root.className, getComputedStyle(document.querySelector('.app-titlebar')).display,
              style.borderTopLeftRadius, style.borderBottomRightRadius, style.minWidth,
              document.querySelector('.mode-chip.active').getAttribute('aria-label')]`);
    assert.deepEqual(panel, [
      'app-container framed mode-panel titlebar-integrated platform-linux view-compact',
      'flex',
      '16px',
      '16px',
      '0px',
      'Panel',
    ]);
  });

  it('opens the About dialog on "menu-show-about" and keeps the focus in it', async () => {
    await s.execute("window.__wrenlyEvent('menu-show-about', null)");
    await waitFor('the About dialog', () => s.execute('return !!document.querySelector(".about-card")'));
    const about = await s.execute(`const card = document.querySelector('[role="dialog"][aria-labelledby="about-title"]');
      return [card.querySelector('#about-title').textContent, card.querySelector('.about-version').textContent,
              document.activeElement.textContent]`);
    assert.deepEqual(about, ['Wrenly', 'Version 0.2.0-beta.1', 'OK']);

    const ok = await element(s, '.about-card .btn.primary');
    await s.cmd('POST', `/element/${ok}/value`, { text: '\uE004' }); // Tab
    assert.equal(await s.execute('return document.activeElement.textContent'), 'OK');

    await s.execute("document.querySelector('.modal-overlay:has(.about-card)').dispatchEvent(new MouseEvent('click', { bubbles: true }))");
    assert.equal(await s.execute('return !!document.querySelector(".about-card")'), false);
  });

  it('leaves screenshots of the panel and windowed layouts', async (t) => {
    const probe = await s.invoke('set_window_mode', { mode: 'panel', anchorTray: false });
    if (!probe.ok) {
      t.skip(`the window cannot be shown: ${probe.e}`);
      return;
    }
    // Only a shown window has pixels: the shortcut brings the panel up.
    if ((await s.execute('return document.visibilityState')) !== 'visible')
      execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+space']);
    await waitFor('the panel shown', () => s.execute('return document.visibilityState === "visible"'));
    await s.execute('localStorage.setItem("wrenly_theme", "light")');
    await reload(s);
    await sleep(500);
    const light = await screenshot(s, 'page-panel-light');
    assert.equal(light.width, 600);

    await s.execute('localStorage.setItem("wrenly_theme", "dark")');
    await reload(s);
    await s.execute("window.__wrenlyEvent('menu-show-about', null)");
    await sleep(500);
    assert.equal((await screenshot(s, 'page-panel-dark-about')).width, 600);
    await s.execute("document.querySelector('.about-card .btn.primary').click()");

    assert.equal((await s.invoke('set_window_mode', { mode: 'windowed', anchorTray: false })).ok, true);
    await waitFor('windowed layout', () => s.execute(`return ${ROOT}.className.includes("mode-windowed")`));
    await sleep(500);
    const windowed = await screenshot(s, 'page-windowed-dark');
    assert.ok(windowed.width > 600, `windowed width ${windowed.width}`);
  });
});

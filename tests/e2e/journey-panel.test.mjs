// The panel journey on a real X desktop (Xvfb, openbox, trayer as the tray), every step a real X
// event: a click on the tray icon drops the chat panel beside the icon, it takes the keyboard,
// Escape closes what is open inside it, Ctrl+Shift+Space hides and shows it, the icon hides it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { activeWindow, clickAt, frame, geometry, key, programWindows, startTray, viewable, x } from './support/desktop.mjs';
import { PROGRAM_ENV, SETTINGS, until, untilPage } from './support/page.mjs';
import { removeHome } from './support/program.mjs';

const SCREEN_WIDTH = 1920;

describe('the panel from the tray and the shortcut', () => {
  let home;
  let tray;
  let s;
  let win;
  before(async () => {
    home = makeHome();
    tray = await startTray();
    // A key in the environment keeps the first-run dialog away.
    s = await Session.start({ env: { ...home.env, ...PROGRAM_ENV, OPENAI_API_KEY: 'sk-e2e' } });
    win = await until('the window and the tray icon', () => {
      const w = programWindows(s.processIds());
      return w.main && w.icon ? w : null;
    });
    await untilPage(s, 'the composer', "document.getElementById('wrenly-composer-input')");
  });
  after(async () => {
    await s?.close();
    await tray?.stop();
    await removeHome(home);
  });

  const iconCentre = () => {
    const g = geometry(win.icon);
    return { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2), bottom: g.y + g.height };
  };
  const shownPanel = () => until('the panel shown and focused', () => viewable(win.main) && activeWindow() === win.main);
  const hiddenPanel = () => until('the panel hidden', () => !viewable(win.main));

  // The panel hangs just below the icon, over it horizontally, inside the screen.
  function assertBesideTheIcon() {
    const icon = iconCentre();
    const f = frame(win.main);
    const where = `panel frame ${JSON.stringify(f)}, icon at ${JSON.stringify(icon)}`;
    assert.deepEqual([geometry(win.main).width, geometry(win.main).height], [600, 920], where);
    assert.ok(f.y >= icon.bottom && f.y <= icon.bottom + 40, `below the icon: ${where}`);
    assert.ok(f.x <= icon.x && icon.x <= f.x + f.width, `under the icon: ${where}`);
    assert.ok(f.x >= 0 && f.x + f.width <= SCREEN_WIDTH, `on the screen: ${where}`);
    assert.match(x('xprop', ['-id', String(win.main), '_NET_WM_STATE']), /_NET_WM_STATE_ABOVE/);
  }

  it('starts hidden with its icon in the tray', async () => {
    assert.equal(viewable(win.main), false);
    assert.ok(viewable(win.icon), 'the icon is embedded in the tray');
  });

  it('a click on the icon shows the chat panel beside it, ready for typing', async () => {
    const c = iconCentre();
    clickAt(c.x, c.y);
    await shownPanel();
    assertBesideTheIcon();
    // Ctrl+K puts the caret in the composer; the typed keys land there.
    key('ctrl+k');
    await untilPage(s, 'the composer focused', "document.activeElement?.id === 'wrenly-composer-input'");
    x('xdotool', ['type', '--delay', '30', 'hello panel']);
    await untilPage(s, 'the typed text', "document.getElementById('wrenly-composer-input').value === 'hello panel'");
  });

  it('Escape closes what is open in the panel, and the panel stays', async () => {
    await s.execute(`window.__escapes = 0;
      window.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes++; });`);
    key('ctrl+comma');
    await untilPage(s, 'the settings pane', `document.querySelector('${SETTINGS}')`);
    key('Escape');
    await untilPage(s, 'the settings pane to close', `!document.querySelector('${SETTINGS}')`);
    assert.equal(viewable(win.main), true);
    // Nothing left to close: once the page has seen the second press, the panel is still there.
    key('Escape');
    await untilPage(s, 'the second Escape', 'window.__escapes === 2');
    assert.equal(viewable(win.main), true);
    assert.equal(await s.execute("return document.getElementById('wrenly-composer-input').value"), 'hello panel');
  });

  it('Ctrl+Shift+Space hides the panel and brings it back beside the icon', async () => {
    key('ctrl+shift+space');
    await hiddenPanel();
    key('ctrl+shift+space');
    await shownPanel();
    assertBesideTheIcon();
    // What was typed is still there: hiding kept the page.
    assert.equal(await s.execute("return document.getElementById('wrenly-composer-input').value"), 'hello panel');
  });

  it('a second click on the icon hides it', async () => {
    const c = iconCentre();
    clickAt(c.x, c.y);
    await hiddenPanel();
  });
});

// The settings pane in the real window: opened with Ctrl+comma, the trust mode switched from it,
// and an update check against a loopback https manifest.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { releaseServer } from './support/release-server.mjs';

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

describe('settings pane', () => {
  it('opens with Ctrl+comma, switches the trust mode and finds the newer release', async () => {
    const server = await releaseServer(Buffer.from('package'));
    server.publish('0.3.0');
    const home = makeHome();
    let s;
    try {
      s = await Session.start({
        env: {
          ...home.env,
          DEEPSEEK_API_KEY: 'sk-test',
          ...server.env,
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

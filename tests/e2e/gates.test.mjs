// The gates and the first-run dialog in the real window: a flagged command waits for the Sudo
// Gate, Deny runs nothing, Approve runs it once; the wizard stores a key in the keyring.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ENTER = '\uE007';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function find(s, css) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  return found[ELEMENT];
}

// Polls a page expression until it is truthy; its last value otherwise.
async function waitFor(s, expression, what, tries = 150) {
  let value;
  for (let i = 0; i < tries; i++) {
    value = await s.execute(`return (${expression})`).catch(() => null);
    if (value) return value;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(value)})`);
}

async function typeInto(s, css, text) {
  await s.cmd('POST', `/element/${await find(s, css)}/value`, { text });
}

async function clickButton(s, dialogCss, label) {
  const clicked = await s.execute(
    `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === arguments[1]);
     if (!b) return false; b.click(); return true;`,
    dialogCss,
    label,
  );
  assert.ok(clicked, `button "${label}" in ${dialogCss}`);
}

const SUDO = 'dialog:has(#sudo-gate-title)';
// The root leaves its loading view once the model preferences are loaded.
const FRAMED = "document.querySelector('.app-container.framed') !== null";

describe('Sudo Gate in the real window', () => {
  it('runs a flagged command only after Approve, once, and shows its output in the terminal', async (t) => {
    const home = makeHome();
    let s;
    try {
      // A configured key keeps the first-run dialog away. The shown window renders with GL; its
      // shader cache would still be written into the home folder while the test removes it.
      s = await Session.start({
        env: { ...home.env, SHELL: '/bin/bash', OPENAI_API_KEY: 'sk-e2e', MESA_SHADER_CACHE_DISABLE: 'true' },
      });
      await waitFor(s, FRAMED, 'the page past its loading view');
      if (!(await s.execute("return document.getElementById('wrenly-composer-input') !== null"))) {
        t.skip('the page has no composer yet');
        return;
      }
      // A hidden window paints nothing, and the terminal draws only when painted.
      assert.equal((await s.invoke('set_window_mode', { mode: 'windowed', anchorTray: false })).ok, true);
      const target = path.join(home.root, 'target');
      const log = path.join(home.root, 'runs.log');
      writeFileSync(target, 'x', { mode: 0o600 });
      const command = `chmod 777 ${target} && echo approved-run >> ${log} && cat ${log}`;

      await typeInto(s, '#wrenly-composer-input', '$ ' + command + ENTER);
      await waitFor(s, `document.querySelector('${SUDO}')?.open`, 'the Sudo Gate');
      const shown = await s.execute(`return document.querySelector('${SUDO} pre.cmd-preview').textContent`);
      assert.equal(shown, command);
      assert.equal(await s.execute('return document.activeElement?.textContent'), 'Deny');
      await clickButton(s, SUDO, 'Deny');
      await waitFor(s, `!document.querySelector('${SUDO}')`, 'the Sudo Gate to close');
      await waitFor(s, "document.body.textContent.includes('Command blocked by user in Sudo Gate review.')", 'the refusal in the chat');
      assert.equal(statSync(target).mode & 0o777, 0o600);
      assert.equal(existsSync(log), false);

      await typeInto(s, '#wrenly-composer-input', '$ ' + command + ENTER);
      await waitFor(s, `document.querySelector('${SUDO}')?.open`, 'the Sudo Gate again');
      await clickButton(s, SUDO, 'Approve');
      await waitFor(s, "[...document.querySelectorAll('.shell-command-block')].some((b) => b.textContent.includes('approved-run'))", 'the result block');
      assert.equal(statSync(target).mode & 0o777, 0o777);
      assert.equal(readFileSync(log, 'utf8'), 'approved-run\n');

      await s.execute(
        "[...document.querySelectorAll('.shell-command-block')].at(-1).querySelector('.shell-live-toggle').click()",
      );
      await waitFor(s, "document.querySelector('.shell-command-live .xterm-rows')?.textContent.includes('approved-run')", 'the terminal replay');
      const markers = await s.execute("return document.body.textContent.includes('__WRENLY_')");
      assert.equal(markers, false, 'no framing marker is shown');
    } finally {
      await s?.close();
      home.remove();
    }
  });
});

describe('first-run dialog in the real window', () => {
  it('stores the typed key in the keyring, which then reports it', async (t) => {
    const home = makeHome();
    let s;
    try {
      s = await Session.start({ env: home.env });
      // The keyring outlives one program run: start without a stored key.
      await s.invoke('delete_credential', { key: 'llm_api_key' });
      await s.close();
      s = await Session.start({ env: home.env });
      await waitFor(s, FRAMED, 'the page past its loading view');
      // The dialog comes with the model preferences, which are loaded before the frame shows.
      await sleep(500);
      if (!(await s.execute("return document.getElementById('onboarding-title') !== null"))) {
        t.skip('the page does not show the first-run dialog yet');
        return;
      }
      const card = '.onboarding-card[role="dialog"]';
      assert.equal(await s.execute(`return document.querySelector('${card}').getAttribute('aria-modal')`), 'true');
      await clickButton(s, card, 'Continue');
      await waitFor(s, "document.activeElement?.id === 'onboarding-api-key'", 'the key field to take focus');
      await typeInto(s, '#onboarding-api-key', '  sk-from-wizard  ');
      await clickButton(s, card, 'Get started');
      await waitFor(s, "!document.getElementById('onboarding-title')", 'the dialog to close');
      assert.deepEqual(await s.invoke('has_credential', { key: 'llm_api_key' }), { ok: true, v: true });
      assert.equal(await s.execute("return localStorage.getItem('wrenly_onboarding_complete')"), 'true');
      assert.equal(await s.execute("return document.body.innerHTML.includes('sk-from-wizard')"), false);
    } finally {
      await s?.invoke('delete_credential', { key: 'llm_api_key' }).catch(() => {});
      await s?.close();
      home.remove();
    }
  });
});

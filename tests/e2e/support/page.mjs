// Page steps as a person takes them: WebDriver clicks and key presses on the real elements,
// found by their label, text or the class names the views use.
import assert from 'node:assert/strict';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEYS = { enter: '\uE007', escape: '\uE00C', control: '\uE009' };
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it answers something truthy; page errors count as "not yet".
export async function waitFor(what, probe, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await Promise.resolve()
      .then(probe)
      .catch((err) => ({ error: String(err) }));
    if (last && !last.error) return last;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

// Waits for a page expression to be truthy and answers its value.
export const waitForPage = (s, what, expression, timeoutMs) =>
  waitFor(what, () => s.execute(`return (${expression})`), timeoutMs);

async function locate(s, using, value) {
  const found = await s.cmd('POST', '/elements', { using, value });
  return found.map((e) => e[ELEMENT]);
}

// The one element `css` names, once it is there.
export async function element(s, css) {
  return waitFor(`the element ${css}`, async () => (await locate(s, 'css selector', css))[0]);
}

// The first element the XPath expression names, once it is there.
export async function elementAt(s, xpath) {
  return waitFor(`the element ${xpath}`, async () => (await locate(s, 'xpath', xpath))[0]);
}

export const quoted = (text) => (text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`);

// A button whose visible text, accessible label or one of whose parts' text is `label`, inside
// an element of class `within` when given.
export async function button(s, label, within = '') {
  const scope = within ? `//*[contains(concat(' ', normalize-space(@class), ' '), ' ${within} ')]` : '';
  const l = quoted(label);
  const xpath = `${scope}//button[normalize-space()=${l} or @aria-label=${l} or ./*[normalize-space()=${l}]]`;
  return waitFor(`the button "${label}"`, async () => {
    for (const id of await locate(s, 'xpath', xpath)) {
      const enabled = await s.cmd('GET', `/element/${id}/enabled`);
      if (enabled) return id;
    }
    return null;
  });
}

export const clickElement = (s, id) => s.cmd('POST', `/element/${id}/click`, {});
export const click = async (s, css) => clickElement(s, await element(s, css));
export const clickButton = async (s, label, within) => clickElement(s, await button(s, label, within));

// Types into the element as the keyboard does; `text` may hold WebDriver keys such as KEYS.enter.
export async function typeInto(s, css, text) {
  const id = await element(s, css);
  await s.cmd('POST', `/element/${id}/value`, { text });
}

// Presses one key, optionally with Ctrl held, on whatever has focus.
export async function press(s, key, { ctrl = false } = {}) {
  const down = [];
  if (ctrl) down.push({ type: 'keyDown', value: KEYS.control });
  down.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
  if (ctrl) down.push({ type: 'keyUp', value: KEYS.control });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: down }] });
  await s.cmd('DELETE', '/actions').catch(() => {});
}

// The chat as shown: [role, text] per message.
export const messages = (s) =>
  s.execute(
    `return [...document.querySelectorAll('#root .chat-messages .msg')].map((m) => [m.dataset.role, m.querySelector('.msg-text')?.textContent ?? ''])`,
  );

// Types a message into the composer and sends it with Enter.
export const send = (s, text) => typeInto(s, '#wrenly-composer-input', text + KEYS.enter);

// Waits for an assistant message that satisfies `test` and answers its text.
export const waitForAnswer = (s, what, test) =>
  waitFor(what, async () => (await messages(s)).find(([role, text]) => role === 'assistant' && test(text))?.[1]);

// The settings pane, opened from the title bar.
export const SETTINGS = '[role=dialog][aria-label=Settings]';
export async function openSettings(s) {
  await clickButton(s, 'Settings', 'app-titlebar');
  await waitForPage(s, 'the settings pane', `document.querySelector('${SETTINGS}')`);
}
export async function closeSettings(s) {
  await clickButton(s, 'Close settings');
  await waitForPage(s, 'the settings pane to close', `!document.querySelector('${SETTINGS}')`);
}

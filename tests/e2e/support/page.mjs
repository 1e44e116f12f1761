// Page helpers for the journeys: find, type and click in the real window as a person would (the
// driver's element commands), and wait for what the page shows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const ENTER = '\uE007';
export const COMPOSER = '#wrenly-composer-input';
export const SUDO_GATE = 'dialog:has(#sudo-gate-title)';
export const PATH_GATE = 'dialog:has(#path-gate-title)';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` until it gives a truthy value and returns it; fails with the last value. */
export async function until(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = `error: ${err.message ?? err}`;
    }
    if (Date.now() > end) assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

/** Waits for a page expression to be truthy. */
export const untilPage = (s, what, expression, timeoutMs) =>
  until(what, () => s.execute(`return (${expression})`), timeoutMs);

export async function element(s, css) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  return found[ELEMENT];
}

/**
 * The button under `scope` whose visible text is `label`; else one whose accessible label, or the
 * text of one of its parts (a card's title), is `label`.
 */
export async function button(s, scope, label) {
  const found = await s.execute(
    `const all = [...document.querySelectorAll(arguments[0] + ' button')];
     const label = arguments[1];
     return all.find((b) => b.textContent.trim() === label)
       ?? all.find((b) => b.getAttribute('aria-label') === label || [...b.children].some((c) => c.textContent.trim() === label))
       ?? null`,
    scope,
    label,
  );
  assert.ok(found, `a "${label}" button in ${scope}`);
  return found[ELEMENT];
}

export const clickElement = (s, id) => s.cmd('POST', `/element/${id}/click`, {});
export const click = async (s, css) => clickElement(s, await element(s, css));
export const clickButton = async (s, scope, label) => clickElement(s, await button(s, scope, label));

/** Types into the field as keystrokes; end `text` with ENTER to send. */
export const type = async (s, css, text) => s.cmd('POST', `/element/${await element(s, css)}/value`, { text });

/** Sends a message from the composer once it takes input. */
export async function send(s, text) {
  await untilPage(s, 'the composer to take input', `document.querySelector('${COMPOSER}')?.disabled === false`);
  await type(s, COMPOSER, text + ENTER);
}

/** Picks the option with visible text `label` in a select, as a person would with the pointer. */
export async function choose(s, selectCss, label) {
  await click(s, selectCss);
  const option = await s.execute(
    `return [...document.querySelectorAll(arguments[0] + ' option')].find((o) => o.textContent.trim() === arguments[1]) ?? null`,
    selectCss,
    label,
  );
  assert.ok(option, `an option "${label}" in ${selectCss}`);
  await clickElement(s, option[ELEMENT]);
}

/**
 * Shows the panel as a person would, with the global shortcut. The shortcut is grabbed once the
 * program has started; a press before that goes nowhere. A second press only after the first has
 * had time to show the panel, since it would hide it.
 */
export async function showPanel(s) {
  await untilPage(s, 'the composer', `document.querySelector('${COMPOSER}') !== null`);
  const visible = async () => (await s.execute('return document.visibilityState')) === 'visible';
  for (let press = 0; !(await visible()); press++) {
    if (press === 5) assert.fail('the shortcut did not show the panel');
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+space']);
    await until('the panel shown by the shortcut', visible, 3000).catch(() => {});
  }
}

/**
 * Brings the program up as a standard window: the panel by the shortcut, then the "Window" chip
 * of the title bar (the composer's pickers are not shown in the panel). A hidden window paints
 * nothing, so the terminals draw only once this is done.
 */
export async function showWindowed(s) {
  await showPanel(s);
  await click(s, 'button.mode-chip[aria-label="Window"]');
  await untilPage(s, 'the windowed layout', `document.querySelector('.mode-chip.active')?.getAttribute('aria-label') === 'Window'`);
}

/** The messages of the open chat as [role, text] pairs; a result block reads as its command. */
export const messages = (s) =>
  s.execute(`return [...document.querySelectorAll('#root .chat-messages .msg')].map((m) => [
    m.dataset.role,
    m.querySelector('.shell-command-text')?.textContent ?? m.querySelector('.msg-text')?.textContent ?? m.textContent,
  ])`);

/** The first element the XPath expression names, once it is there. */
export const elementAt = (s, xpath) =>
  until(`the element ${xpath}`, async () => (await s.cmd('POST', '/elements', { using: 'xpath', value: xpath }))[0]?.[ELEMENT]);

/** Presses one key (a WebDriver key such as ESCAPE), with Ctrl held when asked, wherever the focus is. */
export const ESCAPE = '\uE00C';
const CONTROL = '\uE009';
export async function press(s, key, { ctrl = false } = {}) {
  const actions = [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }];
  if (ctrl) actions.unshift({ type: 'keyDown', value: CONTROL }), actions.push({ type: 'keyUp', value: CONTROL });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions').catch(() => {});
}

/** The settings pane, opened from the title bar and closed by its own button. */
export const SETTINGS = '[role=dialog][aria-label=Settings]';
export async function openSettings(s) {
  await click(s, '.app-titlebar button[aria-label="Settings"]');
  await untilPage(s, 'the settings pane', `document.querySelector('${SETTINGS}') !== null`);
  // A click while the pane still slides in can land beside its target.
  await untilPage(
    s,
    'the settings pane at rest',
    `!document.getAnimations().some((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime))`,
  );
}
export async function closeSettings(s) {
  await click(s, `${SETTINGS} button[aria-label="Close settings"]`);
  await untilPage(s, 'the settings pane to close', `document.querySelector('${SETTINGS}') === null`);
}

export const railTitles = (s) =>
  s.execute(`return [...document.querySelectorAll('#root .chat-history-item-title')].map((t) => t.textContent)`);

/** Whether the composer is ready for the next message: no reply in progress. */
export const composerReady = (s) =>
  s.execute(`return document.querySelector('${COMPOSER}')?.disabled === false && !document.querySelector('.thinking-block')`);

/** Whether a process of the program (its web processes outlive it by a moment) still uses `root`. */
export function programRunsIn(root) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`HOME=${root}\0`)) return true;
    } catch {}
  }
  return false;
}

/** The ids of the processes whose command line is exactly `argv`. */
export function processesRunning(argv) {
  const wanted = argv.join('\0') + '\0';
  return readdirSync('/proc')
    .filter((p) => /^\d+$/.test(p))
    .filter((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, 'latin1') === wanted;
      } catch {
        return false;
      }
    });
}

/**
 * Environment of a program the journeys show: bash for the agent's shell, and no shader cache (a
 * shown window renders with GL and would write one into the home folder the test removes).
 */
export const PROGRAM_ENV = { MESA_SHADER_CACHE_DISABLE: 'true', SHELL: '/bin/bash' };

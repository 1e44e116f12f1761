// The page keeps answering while the live terminal streams a 10 MB burst and an escape flood
// from a command the model asked for: every script round trip and key press during the flood
// is answered, within a bound far above any real delay, and the turn ends with the model's answer.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { PROGRAM_ENV, showWindowed } from './support/page.mjs';
import { FINAL, floodModel, probeFlood } from './support/terminal-flood.mjs';

const BOUND_MS = 5000;

describe('the page while the terminal floods', () => {
  let home;
  let model;
  let s;
  before(async () => {
    home = makeHome();
    model = await floodModel();
    s = await Session.start({
      env: { ...home.env, ...PROGRAM_ENV, CLOUD_API_BASE_URL: model.url, CLOUD_API_KEY: 'sk-loopback' },
    });
    // Shown, so the terminal draws what it is sent.
    await showWindowed(s);
  });
  after(async () => {
    await s?.close();
    await model?.close();
    home?.remove();
  });

  it('answers every probe during the flood and ends the turn', async () => {
    const figures = await probeFlood(s, 'Flood the terminal please');
    assert.ok(figures.probes > 0, 'the page was probed during the flood');
    assert.ok(figures.flood.script < BOUND_MS, `a script round trip took ${figures.flood.script} ms`);
    assert.ok(figures.flood.key < BOUND_MS, `a key press took ${figures.flood.key} ms to reach the page`);
    const texts = await s.execute(`return [...document.querySelectorAll('#root .chat-messages .msg-text')].map((m) => m.textContent)`);
    assert.equal(texts.at(-1), FINAL);
    // The next run works.
    const next = await s.invoke('shell_session_run', { command: 'echo after-the-flood' });
    assert.equal(next.ok, true, JSON.stringify(next));
    assert.match(next.v.stdout, /after-the-flood/);
  });
});

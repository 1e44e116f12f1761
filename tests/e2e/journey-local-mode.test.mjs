// Local mode: the user switches the composer to the local provider, the Ollama-protocol model
// answers with two marked commands, the flagged one is denied at the Sudo Gate and does nothing,
// the other runs, and the chat shows both outcomes without sending them back to the model. Stop
// during the first of two marked commands ends it, and the second never starts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { ollamaModel } from './support/model-servers.mjs';
import {
  COMPOSER,
  PROGRAM_ENV,
  SUDO_GATE,
  choose,
  click,
  clickButton,
  composerReady,
  messages,
  processesRunning,
  programRunsIn,
  send,
  showWindowed,
  until,
  untilPage,
} from './support/page.mjs';

const PROSE = 'I will tidy up in two steps.';
const LONG = ['sleep', '61.625'];
const OLLAMA_URL_ITEM = ['service', 'com.dovazorezire.wrenly', 'account', 'ollama_url'];

describe('journey: local mode', () => {
  let home;
  let model;
  let s;
  let kept;
  let made;
  let flagged;
  let plain;
  let marker;
  before(async () => {
    home = makeHome();
    kept = path.join(home.root, 'keep.txt');
    made = path.join(home.root, 'made.txt');
    writeFileSync(kept, 'mine');
    flagged = `rm -f ${kept}`;
    plain = `echo local-ran > ${made}`;
    marker = path.join(home.root, 'ran-after-stop');
    const script = [
      `${PROSE}\n<wrenly-run>${flagged}</wrenly-run>\n<wrenly-run>${plain}</wrenly-run>`,
      `<wrenly-run>${LONG.join(' ')}</wrenly-run><wrenly-run>touch ${marker}</wrenly-run>`,
    ];
    model = await ollamaModel((body, n) => script[n] ?? 'All quiet.');
    // An Ollama server set up earlier, as the first-run dialog leaves it in the keyring.
    execFileSync('secret-tool', ['store', '--label=Wrenly Ollama URL', ...OLLAMA_URL_ITEM], { input: model.url });
    s = await Session.start({ env: { ...home.env, ...PROGRAM_ENV, CLOUD_API_KEY: 'sk-unused' } });
    await showWindowed(s);
  });
  after(async () => {
    await s?.close();
    await model?.close();
    try {
      execFileSync('secret-tool', ['clear', ...OLLAMA_URL_ITEM]);
    } catch {}
    if (home) await until('the program to end', () => !programRunsIn(home.root)).catch(() => {});
    home?.remove();
  });

  it('runs the allowed command, not the denied one, and shows the denial', async () => {
    const placeholder = `document.querySelector('${COMPOSER}').placeholder`;
    assert.equal(await s.execute(`return ${placeholder}`), 'Ask Wrenly anything…', 'the cloud is chosen at first');
    await choose(s, 'select[aria-label="Provider"]', 'Local');
    await untilPage(s, 'the local composer', `${placeholder} === 'Ask Wrenly or type a shell command…'`);
    await send(s, 'Please tidy my workspace');

    await untilPage(s, 'the Sudo Gate', `document.querySelector('${SUDO_GATE}')?.open`);
    assert.equal(await s.execute(`return document.querySelector('${SUDO_GATE} pre.cmd-preview').textContent`), flagged);
    await clickButton(s, SUDO_GATE, 'Deny');

    await until('the allowed command to run', () => existsSync(made) && readFileSync(made, 'utf8') === 'local-ran\n');
    await until('the composer ready again', () => composerReady(s));
    assert.equal(readFileSync(kept, 'utf8'), 'mine', 'the denied command did nothing');
    assert.deepEqual((await messages(s)).slice(-4), [
      ['user', 'Please tidy my workspace'],
      ['assistant', PROSE],
      ['assistant', 'Execution failed: Command blocked by user in Sudo Gate review.'],
      ['assistant', plain],
    ]);

    assert.equal(model.requests.length, 1, 'command results are not sent to the model');
    const sent = model.requests[0].body;
    assert.equal(sent.model, 'llama3.2');
    assert.equal(sent.stream, false);
    assert.match(sent.messages[0].content, /## Terminal execution \(important\)/);
    assert.deepEqual(sent.messages.at(-1), { role: 'user', content: 'Please tidy my workspace' });
  });

  it('stops the running command and does not start the next one', async () => {
    await send(s, 'Please wait and then mark it');
    await until('the first command running', () => processesRunning(LONG).length > 0);
    await click(s, '.thinking-block .agent-stop-btn');
    await until('the composer ready again', () => composerReady(s), 5000);
    await until('the command to end', () => processesRunning(LONG).length === 0, 5000);

    await send(s, 'Please say something');
    await until('the next answer', async () => (await messages(s)).some(([, text]) => text === 'All quiet.'));
    assert.equal(existsSync(marker), false, 'the second command never ran');
    assert.equal(model.requests.length, 3);
  });
});

// A cloud chat from the composer to the saved chat: the model asks for a command the safety check
// flags, the Sudo Gate is approved with a click, the output streams into the terminal while it
// runs, its result goes back to the model, the final answer shows, and the chat is still there
// after the program is started again.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { callTool, cloudModel, say, toolResults } from './support/model-servers.mjs';
import {
  PROGRAM_ENV,
  SUDO_GATE,
  clickButton,
  composerReady,
  messages,
  programRunsIn,
  railTitles,
  send,
  showWindowed,
  until,
  untilPage,
} from './support/page.mjs';

const QUESTION = 'Please clear out my old scratch file';
const STREAMED = 'scratch-gone-7e1f';

describe('journey: a cloud chat through the Sudo Gate', () => {
  let home;
  let model;
  let s;
  let doomed;
  let release;
  let command;
  let answer;
  before(async () => {
    home = makeHome();
    doomed = path.join(home.root, 'scratch.txt');
    release = path.join(home.root, 'release');
    writeFileSync(doomed, 'old');
    // The command holds until the test has seen its first line in the terminal.
    command = `rm -f ${doomed} && echo ${STREAMED} && until [ -e ${release} ]; do sleep 0.1; done`;
    model = await cloudModel((body, n) => {
      if (n === 0) return callTool('call_rm', 'shell_run', { command });
      const result = JSON.parse(toolResults(body).at(-1).content);
      answer = `The command ${result.state} with exit ${result.status_code}; it printed ${result.stdout.trim()}.`;
      return say(answer);
    });
  });
  after(async () => {
    await s?.close();
    await model?.close();
    if (home) await until('the program to end', () => !programRunsIn(home.root)).catch(() => {});
    home?.remove();
  });

  const start = () =>
    Session.start({ env: { ...home.env, ...PROGRAM_ENV, CLOUD_API_BASE_URL: model.url, CLOUD_API_KEY: 'sk-loopback' } });

  it('runs the flagged command only after Approve, streams it, feeds it back and shows the answer', async () => {
    s = await start();
    await showWindowed(s);
    await send(s, QUESTION);

    await untilPage(s, 'the Sudo Gate', `document.querySelector('${SUDO_GATE}')?.open`);
    assert.equal(await s.execute(`return document.querySelector('${SUDO_GATE} pre.cmd-preview').textContent`), command);
    assert.equal(
      await s.execute(`return document.querySelector('${SUDO_GATE} .sudo-gate-reason').textContent.trim()`),
      'Destructive file deletion (rm -rf/rm -f) detected.',
    );
    assert.ok(existsSync(doomed), 'nothing runs while the gate waits');
    await clickButton(s, SUDO_GATE, 'Approve');

    // The run is still going: its first line is in the live terminal of the thinking block.
    const live = await untilPage(
      s,
      'the output in the live terminal',
      `(() => { const t = document.querySelector('.thinking-block .xterm-rows')?.textContent ?? '';
                return t.includes('${STREAMED}') ? t : null; })()`,
    );
    assert.ok(!live.includes('__WRENLY'), 'the terminal shows no framing');
    assert.equal(existsSync(doomed), false);
    assert.equal(model.requests.length, 1, 'the model waits for the result');
    writeFileSync(release, '');

    await until('the final answer', async () => answer && (await messages(s)).some(([, text]) => text === answer));
    assert.equal(answer, `The command completed with exit 0; it printed ${STREAMED}.`);
    assert.deepEqual((await messages(s)).slice(-3), [
      ['user', QUESTION],
      ['assistant', command],
      ['assistant', answer],
    ]);
    await until('the composer ready again', () => composerReady(s));

    assert.equal(model.requests.length, 2);
    const fedBack = model.requests[1].body.messages;
    assert.equal(fedBack.at(-2).tool_calls[0].id, 'call_rm');
    assert.equal(fedBack.at(-1).role, 'tool');
    assert.equal(fedBack.at(-1).tool_call_id, 'call_rm');

    const store = path.join(home.env.XDG_DATA_HOME, 'com.dovazorezire.wrenly', 'wrenly', 'chats', 'store.json');
    await until('the chat saved to disk', () => existsSync(store) && readFileSync(store, 'utf8').includes(answer));
  });

  it('has the chat in the rail with its messages after a restart', async () => {
    await s.close();
    s = await start();
    await showWindowed(s);
    await until('the saved messages', async () => (await messages(s)).some(([, text]) => text === answer));
    assert.deepEqual((await messages(s)).slice(-3), [
      ['user', QUESTION],
      ['assistant', command],
      ['assistant', answer],
    ]);
    assert.equal((await railTitles(s))[0], QUESTION);
    assert.equal(
      await s.execute("return document.querySelector('#root .chat-history-item.active .chat-history-item-title')?.textContent"),
      QUESTION,
    );
    assert.equal(model.requests.length, 2, 'reopening a chat asks the model nothing');
  });
});

// Stop during a long command the model asked for: the click ends the command's process and the
// reply at once, the shell and the composer take the next message, and the stopped loop asks the
// model nothing.
// Stop while the model is still thinking: the tool call its late answer asks for never runs.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { callTool, cloudModel, say } from './support/model-servers.mjs';
import {
  COMPOSER,
  PROGRAM_ENV,
  click,
  composerReady,
  messages,
  processesRunning,
  programRunsIn,
  send,
  showWindowed,
  until,
  untilPage,
} from './support/page.mjs';

// A duration no other process on the machine is likely to sleep for.
const LONG = ['sleep', '61.375'];

describe('journey: Stop during a long command', () => {
  let home;
  let model;
  let s;
  let marker;
  let lateAnswer;
  let answerLate;
  before(async () => {
    home = makeHome();
    marker = path.join(home.root, 'ran-after-stop');
    lateAnswer = new Promise((r) => (answerLate = r));
    const script = [
      () => callTool('call_wait', 'shell_run', { command: LONG.join(' ') }),
      () => say('Anything else?'),
      async () => {
        await lateAnswer;
        return callTool('call_late', 'shell_run', { command: `touch ${marker}` });
      },
      () => say('Still here.'),
    ];
    model = await cloudModel((body, n) => (script[n] ?? (() => say('Again?')))());
    s = await Session.start({
      env: { ...home.env, ...PROGRAM_ENV, CLOUD_API_BASE_URL: model.url, CLOUD_API_KEY: 'sk-loopback' },
    });
    await showWindowed(s);
  });
  after(async () => {
    await s?.close();
    await model?.close();
    if (home) await until('the program to end', () => !programRunsIn(home.root)).catch(() => {});
    home?.remove();
  });

  it('ends the command and the reply, and the next message goes to the model', async () => {
    await send(s, 'Please wait a minute for me');
    await until('the command running', () => processesRunning(LONG).length > 0);
    await untilPage(s, 'the thinking block', "document.querySelector('.thinking-block .agent-stop-btn') !== null");

    await click(s, '.thinking-block .agent-stop-btn');
    await until('the composer ready again', () => composerReady(s), 5000);
    await until('the command to end', () => processesRunning(LONG).length === 0, 5000);

    // What the stopped command answered lands in the chat; the loop it belonged to goes no further.
    await until('the interrupted run in the chat', async () =>
      (await messages(s)).some(([role, text]) => role === 'assistant' && text === LONG.join(' ')),
    );
    const block = await s.execute("return [...document.querySelectorAll('.shell-command-block')].at(-1).textContent");
    assert.match(block, /exit 130/);

    // The shell that ran it takes the next command.
    await send(s, '$ echo after-stop');
    await until('the next command', () =>
      s.execute(`const b = [...document.querySelectorAll('.shell-command-block')].at(-1);
                 return b?.querySelector('.shell-command-text')?.textContent === 'echo after-stop' &&
                   b.querySelector('.shell-command-output')?.textContent.trim() === 'after-stop'`),
    );

    await send(s, 'Please forget it then');
    await until('the next answer', async () => (await messages(s)).some(([, text]) => text === 'Anything else?'));
    assert.equal(model.requests.length, 2, 'no turn after Stop');
    assert.deepEqual(model.requests[1].body.messages.at(-1), { role: 'user', content: 'Please forget it then' });
    await until('the composer ready again', () => composerReady(s), 5000);
  });

  it('ends a reply still waiting for the model, whose late tool call never runs', async () => {
    await send(s, 'Please look around once more');
    await until('the model asked', () => model.requests.length === 3);
    await untilPage(s, 'the thinking block', "document.querySelector('.thinking-block .agent-stop-btn') !== null");
    await click(s, '.thinking-block .agent-stop-btn');
    await until('the composer ready again', () => composerReady(s), 5000);

    answerLate();
    await send(s, 'Please just say hello');
    await until('the next answer', async () => (await messages(s)).some(([, text]) => text === 'Still here.'));
    assert.equal(model.requests.length, 4, 'the late tool call fed nothing back');
    assert.equal(existsSync(marker), false, 'the late tool call did not run');
    assert.ok(!(await messages(s)).some(([, text]) => text.includes('ran-after-stop')));
  });
});

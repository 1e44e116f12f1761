// The Path Gate in a cloud chat: the model reads a file outside the workspace, "Allow once" lets
// exactly that read through on its one retry and its content reaches the answer; the next read of
// the same file asks again.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { callTool, cloudModel, say, toolResults } from './support/model-servers.mjs';
import {
  PATH_GATE,
  PROGRAM_ENV,
  clickButton,
  composerReady,
  messages,
  programRunsIn,
  send,
  showWindowed,
  until,
  untilPage,
} from './support/page.mjs';

const CONTENT = 'the outside note 41c9';

// The last message asks for the read; the read's tool message gets an answer quoting it.
const reader = (file) => (body, n) => {
  const last = body.messages.at(-1);
  if (last.role !== 'tool') return callTool(`call_read_${n}`, 'fs_read', { path: file });
  const result = JSON.parse(last.content);
  return say(result.content !== undefined ? `It says: ${result.content}` : `No luck: ${result.error}`);
};

describe('journey: a read outside the workspace through the Path Gate', () => {
  let home;
  let outside;
  let file;
  let model;
  let s;
  before(async () => {
    // The workspace is the home folder; this folder is beside it.
    home = makeHome();
    outside = mkdtempSync(path.join(os.tmpdir(), 'wrenly-outside-'));
    file = path.join(outside, 'note.txt');
    writeFileSync(file, CONTENT);
    model = await cloudModel(reader(file));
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
    if (outside) rmSync(outside, { recursive: true, force: true });
  });

  // The tool calls that reached the native side, from its audit log.
  const reads = () => {
    const log = path.join(home.env.XDG_DATA_HOME, 'com.dovazorezire.wrenly', 'wrenly', 'agent-audit.jsonl');
    if (!existsSync(log)) return 0;
    return readFileSync(log, 'utf8').split('\n').filter(Boolean).map(JSON.parse)
      .filter((e) => e.kind === 'tool' && e.detail.startsWith('fs_read ')).length;
  };
  const gateTarget = () => s.execute(`return document.querySelector('${PATH_GATE} pre.cmd-preview')?.textContent ?? null`);

  it('allows the one read once, retries it once and puts its content in the answer', async () => {
    await send(s, 'Please show me my outside note');
    await untilPage(s, 'the Path Gate', `document.querySelector('${PATH_GATE}')?.open`);
    assert.equal(await gateTarget(), file);
    assert.equal(reads(), 1, 'the refused first try');
    await clickButton(s, PATH_GATE, 'Allow once');

    await until('the answer', async () => (await messages(s)).some(([, text]) => text === `It says: ${CONTENT}`));
    await until('the composer ready again', () => composerReady(s));
    assert.equal(model.requests.length, 2);
    assert.equal(reads(), 2, 'one retry');
    const fed = toolResults(model.requests[1].body);
    assert.equal(fed.length, 1, 'the refused first try and its retry are one tool result');
    assert.equal(fed[0].tool_call_id, 'call_read_0');
    assert.equal(JSON.parse(fed[0].content).path, file);
    assert.deepEqual((await messages(s)).slice(-2), [
      ['assistant', 'fs_read completed'],
      ['assistant', `It says: ${CONTENT}`],
    ]);
  });

  it('asks again for the next read of the same file, and a denial reaches the model', async () => {
    await send(s, 'Please show it to me once more');
    await untilPage(s, 'the Path Gate again', `document.querySelector('${PATH_GATE}')?.open`);
    assert.equal(await gateTarget(), file);
    const reason = await s.execute(`return document.querySelector('${PATH_GATE} .path-gate-reason').textContent`);
    await clickButton(s, PATH_GATE, 'Deny');

    await until('the answer', async () => (await messages(s)).some(([, text]) => text.startsWith('No luck: ')));
    assert.equal(model.requests.length, 4);
    assert.equal(reads(), 3, 'no retry after Deny');
    const refusal = JSON.parse(toolResults(model.requests[3].body).at(-1).content).error;
    assert.match(refusal, /outside/i);
    assert.equal(reason, refusal, 'the gate showed the refusal the model gets');
    const shown = (await messages(s)).slice(-2);
    assert.deepEqual(shown[1], ['assistant', `No luck: ${refusal}`]);
    assert.ok(!shown.some(([, text]) => text.includes(CONTENT)), 'nothing of the file after the denial');
  });
});

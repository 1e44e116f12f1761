// Settings changed in the pane take effect on the next request: the API key typed into the key
// dialog is the next request's bearer token, the workspace picked in the folder dialog is where
// the next file tool looks, and the trust mode decides whether the Path Gate asks.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { key, x } from './support/desktop.mjs';
import { callTool, cloudModel, say } from './support/model-servers.mjs';
import {
  ESCAPE,
  PATH_GATE,
  PROGRAM_ENV,
  clickButton,
  clickElement,
  closeSettings,
  elementAt,
  messages,
  openSettings,
  press,
  send,
  showPanel,
  type,
  until,
  untilPage,
} from './support/page.mjs';
import { clearSecrets, removeHome } from './support/program.mjs';

const READ = 'Could you show me what the file says? ';
const LIST = 'What files are in my workspace?';

// A question about a file asks for it with fs_read, any other for the workspace listing; a tool
// result is echoed back.
function scriptedModel(body) {
  const last = body.messages.at(-1);
  if (last.role === 'tool') return say(`Tool result: ${last.content}`);
  const id = `call_${body.messages.length}`;
  if (last.content.startsWith(READ)) return callTool(id, 'fs_read', { path: last.content.slice(READ.length) });
  return callTool(id, 'fs_list', { path: '.' });
}

// The answers made from tool results, oldest first.
const toolAnswers = async (s) =>
  (await messages(s)).filter(([role, text]) => role === 'assistant' && text.startsWith('Tool result:')).map(([, text]) => text);
const badge = (s) => s.execute("return document.querySelector('.api-key-badge')?.textContent");

describe('settings taking effect', () => {
  let home;
  let outside;
  let model;
  let s;
  let workspace;
  let secret;
  before(async () => {
    clearSecrets();
    home = makeHome();
    workspace = path.join(home.root, 'projects', 'beta');
    mkdirSync(workspace, { recursive: true });
    writeFileSync(path.join(workspace, 'beta-marker.txt'), 'b');
    outside = mkdtempSync(path.join(os.tmpdir(), 'wrenly-outside-'));
    secret = path.join(outside, 'secret.txt');
    writeFileSync(secret, 'outside-content');
    model = await cloudModel(scriptedModel);
    s = await Session.start({
      env: { ...home.env, ...PROGRAM_ENV, CLOUD_API_BASE_URL: model.url },
    });
    await showPanel(s);
    // No key anywhere yet: the first-run dialog comes up, and Escape puts it away.
    await untilPage(s, 'the first-run dialog', "document.getElementById('onboarding-title')");
    await press(s, ESCAPE);
    await untilPage(s, 'the dialog to close', "!document.getElementById('onboarding-title')");
  });
  after(async () => {
    await s?.close();
    await model?.close();
    clearSecrets();
    rmSync(outside, { recursive: true, force: true });
    await removeHome(home);
  });

  const requestsFrom = (n) => model.requests.slice(n);

  it('uses the key added in the pane and the workspace chosen there', async () => {
    await openSettings(s);
    await until('no key yet', async () => (await badge(s)) === 'Not set');
    await clickButton(s, '.api-key-row', 'Add key');
    await type(s, '#secret-key-input', '  sk-first  ');
    await clickButton(s, '.secret-key-modal', 'Save key');
    await until('the stored key', async () => (await badge(s)) === 'Set (keychain)');

    // The folder dialog is the desktop's own, typed into as a person does: from the home folder
    // (it opens on the recent files, where nothing can be chosen) the location of the folder.
    await clickButton(s, '.agent-workspace-row', 'Change…');
    await until('the folder dialog', () => x('xdotool', ['search', '--onlyvisible', '--name', '^Choose workspace folder$']).trim());
    key('alt+Home');
    key('ctrl+l');
    x('xdotool', ['type', '--delay', '10', workspace]);
    key('Return');
    await untilPage(s, 'the new workspace', `document.querySelector('.agent-workspace-row code')?.textContent === ${JSON.stringify(workspace)}`);
    await closeSettings(s);

    const first = model.requests.length;
    await send(s, LIST);
    const answer = await until('the listing', async () => (await toolAnswers(s))[0]);
    assert.match(answer, /beta-marker\.txt/);
    assert.ok(requestsFrom(first).length >= 2, 'the tool result went back to the model');
    for (const r of requestsFrom(first)) assert.equal(r.auth, 'Bearer sk-first');
  });

  it('asks the Path Gate in Standard mode, not after YOLO! is chosen, and sends the replaced key', async () => {
    await s.execute(`window.__pathGates = 0;
      new MutationObserver(() => { if (document.getElementById('path-gate-title')) window.__pathGates++; })
        .observe(document.body, { childList: true, subtree: true });`);
    await send(s, READ + secret);
    await untilPage(s, 'the Path Gate', "document.getElementById('path-gate-title')");
    await clickButton(s, PATH_GATE, 'Deny');
    await untilPage(s, 'the Path Gate to close', "!document.getElementById('path-gate-title')");
    const denied = await until('the denied read answered', async () => (await toolAnswers(s))[1]);
    assert.doesNotMatch(denied, /outside-content/);

    await openSettings(s);
    await clickElement(s, await elementAt(s, "//label[contains(normalize-space(), 'YOLO!')]"));
    await untilPage(s, 'YOLO! selected', "document.querySelectorAll('input[name=trustMode]')[1].checked");
    await clickButton(s, '.api-key-row', 'Replace');
    await type(s, '#secret-key-input', 'sk-second');
    await clickButton(s, '.secret-key-modal', 'Replace key');
    await untilPage(s, 'the key dialog to close', "!document.getElementById('secret-key-input')");
    await closeSettings(s);

    const gatesBefore = await s.execute('return window.__pathGates');
    const first = model.requests.length;
    await send(s, READ + secret);
    const answer = await until('the read answered', async () => (await toolAnswers(s))[2]);
    assert.match(answer, /outside-content/);
    assert.equal(await s.execute('return window.__pathGates'), gatesBefore, 'no Path Gate was asked');
    assert.ok(requestsFrom(first).length >= 2);
    for (const r of requestsFrom(first)) assert.equal(r.auth, 'Bearer sk-second');
    assert.equal(await s.execute("return document.body.innerHTML.includes('sk-second')"), false, 'the key is never shown');
  });
});

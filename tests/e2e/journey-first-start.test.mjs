// First start with an empty data folder and no key anywhere: the first-run dialog connects the
// cloud provider (a loopback OpenAI-compatible server) with a typed key, and the first message
// typed into the chat is answered with that key and model.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { cloudModel, say } from './support/model-servers.mjs';
import { PROGRAM_ENV, choose, clickButton, messages, send, showPanel, type, until, untilPage } from './support/page.mjs';
import { clearSecrets, removeHome } from './support/program.mjs';

const WIZARD = '.onboarding-card';
const ANSWER = 'Hello from the loopback model.';

describe('first start', () => {
  let home;
  let model;
  let s;
  before(async () => {
    clearSecrets();
    home = makeHome();
    model = await cloudModel(() => say(ANSWER));
  });
  after(async () => {
    await s?.close();
    await model?.close();
    clearSecrets();
    await removeHome(home);
  });

  const start = () =>
    Session.start({ env: { ...home.env, ...PROGRAM_ENV, CLOUD_API_BASE_URL: model.url } });

  it('walks through the first-run dialog and answers the first message', async () => {
    assert.deepEqual(readdirSync(home.env.XDG_DATA_HOME), [], 'an empty data folder');
    s = await start();
    await untilPage(s, 'the first-run dialog', "document.getElementById('onboarding-title')?.textContent");
    await showPanel(s);

    // Step 1: the cloud card, then Continue.
    await clickButton(s, WIZARD, 'Cloud API');
    assert.equal(await s.execute("return document.querySelector('.provider-card.selected .provider-card-title').textContent"), 'Cloud API');
    await clickButton(s, WIZARD, 'Continue');

    // Step 2: Get started without a key is refused with the dialog's message.
    await clickButton(s, WIZARD, 'Get started');
    assert.equal(
      await untilPage(s, 'the missing-key message', "document.querySelector('.onboarding-error[role=alert]')?.textContent"),
      'Enter your API key or add OPENAI_API_KEY / DeepSeek_API_KEY to .env',
    );
    await type(s, '#onboarding-api-key', 'sk-typed-in-wizard');
    await choose(s, '#onboarding-cloud-model', 'DeepSeek Reasoner');
    await clickButton(s, WIZARD, 'Get started');
    await untilPage(s, 'the dialog to close', "!document.getElementById('onboarding-title')");

    await send(s, 'Hi, are you there?');
    await until('the answer', async () => (await messages(s)).some(([, text]) => text === ANSWER));
    assert.deepEqual((await messages(s)).slice(-2), [
      ['user', 'Hi, are you there?'],
      ['assistant', ANSWER],
    ]);
    assert.equal(model.requests.length, 1);
    assert.equal(model.requests[0].auth, 'Bearer sk-typed-in-wizard');
    assert.equal(model.requests[0].body.model, 'deepseek-reasoner');
    assert.equal(await s.execute("return document.body.innerHTML.includes('sk-typed-in-wizard')"), false, 'the key is never shown');
    const store = path.join(home.env.XDG_DATA_HOME, 'com.dovazorezire.wrenly', 'wrenly', 'chats', 'store.json');
    await until('the chat saved', () => existsSync(store));
    assert.equal(readFileSync(store, 'utf8').includes('sk-typed-in-wizard'), false, 'the key is not in the chat store');
  });

  it('does not show the dialog again at the next start', async () => {
    await s.close();
    s = await start();
    await untilPage(s, 'the saved chat', "[...document.querySelectorAll('#root .chat-messages .msg-text')].some((m) => m.textContent === 'Hello from the loopback model.')");
    assert.equal(await s.execute("return document.getElementById('onboarding-title') !== null"), false);
  });
});

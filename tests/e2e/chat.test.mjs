// A conversation in the real window: a message to a loopback OpenAI-compatible server, its answer
// in the chat and the chat in the rail, both again after a restart of the program, and an
// attachment whose thumbnail loads through the asset scheme.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ANSWER = 'Loopback says hello <b>back</b> 🍄';
// Typed through the driver's keyboard, which has no keys for characters outside the BMP.
const QUESTION = 'Please say hello to me';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);

async function waitFor(what, probe, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await probe().catch((err) => `error: ${err}`);
    if (last && !(typeof last === 'string' && last.startsWith('error: '))) return last;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Whether a process of the program (its web processes outlive it by a moment) still uses `root`.
function programRunsIn(root) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`HOME=${root}\0`)) return true;
    } catch {}
  }
  return false;
}

// Answers every chat completion with ANSWER and keeps what it was sent.
function modelServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ path: req.url, auth: req.headers.authorization, body: JSON.parse(body) });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: ANSWER }, finish_reason: 'stop' }] }));
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

const hasComposer = (s) => s.execute('return !!document.getElementById("wrenly-composer-input")');

async function showChat(s) {
  await waitFor('the composer', () => hasComposer(s));
  const mode = await s.invoke('set_window_mode', { mode: 'windowed', anchorTray: false });
  assert.equal(mode.ok, true, JSON.stringify(mode));
  await waitFor('the chat list', () => s.execute('return !!document.querySelector("#root .chat-history-list")'));
}

async function element(s, css) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  return found[ELEMENT];
}

const messages = (s) =>
  s.execute(`return [...document.querySelectorAll('#root .chat-messages .msg')].map((m) => [m.dataset.role, m.querySelector('.msg-text')?.textContent ?? ''])`);
const railTitles = (s) => s.execute(`return [...document.querySelectorAll('#root .chat-history-item-title')].map((t) => t.textContent)`);

describe('a chat with the cloud model', () => {
  let home;
  let model;
  let s;
  let picture;
  before(async () => {
    home = makeHome();
    picture = path.join(home.root, 'Pictures', 'cat.png');
    mkdirSync(path.dirname(picture), { recursive: true });
    writeFileSync(picture, PNG);
    model = await modelServer();
  });
  after(async () => {
    await s?.close();
    model?.server.closeAllConnections();
    await new Promise((r) => model?.server.close(r));
    if (home) await waitFor('the program to end', async () => !programRunsIn(home.root)).catch(() => {});
    home?.remove();
  });

  const start = () =>
    Session.start({ env: { ...home.env, CLOUD_API_BASE_URL: model.url, CLOUD_API_KEY: 'sk-loopback' } });

  it('answers a typed message and lists the chat in the rail', async () => {
    s = await start();
    await showChat(s);
    const input = await element(s, '#wrenly-composer-input');
    await s.cmd('POST', `/element/${input}/value`, { text: QUESTION + '\uE007' });
    await waitFor('the answer', async () => (await messages(s)).some(([, text]) => text === ANSWER));

    assert.deepEqual((await messages(s)).slice(-2), [
      ['user', QUESTION],
      ['assistant', ANSWER],
    ]);
    // The model's markup is text, never elements.
    assert.equal(await s.execute('return document.querySelectorAll("#root .chat-messages b").length'), 0);

    assert.equal(model.requests.length, 1);
    const sent = model.requests[0];
    assert.equal(sent.path, '/chat/completions');
    assert.equal(sent.auth, 'Bearer sk-loopback');
    assert.deepEqual(sent.body.messages.at(-1), { content: QUESTION, role: 'user' });
    assert.match(sent.body.messages[0].content, /^You are Wrenly 🍄, a helpful desktop assistant\./);

    await waitFor('the chat at the top of the rail', async () => (await railTitles(s))[0] === QUESTION);
    const store = await s.invoke('get_chat_store', {});
    const saved = await s.invoke('load_chat_session', { id: store.v.active_id });
    assert.deepEqual(saved.v.messages.slice(-2).map((m) => [m.role, m.text]), [
      ['user', QUESTION],
      ['assistant', ANSWER],
    ]);
  });

  it('shows a picked picture as a thumbnail from the asset scheme', async () => {
    // The file dialog answers with the picture; staging it and loading the thumbnail are real.
    await s.execute(
      `const picked = arguments[0];
       const handler = window.webkit.messageHandlers.wrenly;
       const post = handler.postMessage.bind(handler);
       const cmd = (message) => (typeof message === 'string' ? JSON.parse(message) : message).cmd;
       handler.postMessage = (message) => cmd(message) === 'plugin:dialog|open'
         ? Promise.resolve(JSON.stringify({ ok: true, v: [picked] }))
         : post(message);`,
      picture,
    );
    await s.execute('document.querySelector("#root button[aria-label=\\"Attach pictures or files\\"]").click()');
    const thumb = await waitFor('the thumbnail', () =>
      s.execute(`const img = document.querySelector('#root .attachment-thumb');
        return img && img.complete && img.naturalWidth > 0 ? { src: img.getAttribute('src'), width: img.naturalWidth } : null;`),
    );
    assert.equal(thumb.width, 1);
    assert.match(thumb.src, /^asset:\/\/localhost\/.*chat-staging.*cat\.png$/);
    assert.equal(await s.execute('return document.querySelector("#root .attachment-name").textContent'), 'cat.png');
  });

  it('still has the chat and its messages after a restart', async () => {
    await s.close();
    s = await start();
    await showChat(s);
    await waitFor('the saved messages', async () => (await messages(s)).some(([, text]) => text === ANSWER));
    assert.deepEqual((await messages(s)).slice(-2), [
      ['user', QUESTION],
      ['assistant', ANSWER],
    ]);
    assert.equal((await railTitles(s))[0], QUESTION);
    assert.equal(await s.execute('return document.querySelector("#root .chat-history-item.active .chat-history-item-title").textContent'), QUESTION);
  });
});

// Who the bridge answers, and what the page may load: only the top frame of our own page gets
// replies; frames the page makes get none, and nothing reaches a network origin.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

// Posts through `expr` (a bridge handler as seen from the top frame) and reports what came
// back within a second: 'envelope' for any reply of ours, else 'none'.
function answerThrough(s, setup) {
  return s.executeAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const handler = await (async () => { ${setup} })();
      if (!handler) return 'none';
      const reply = await Promise.race([
        Promise.resolve(handler.postMessage({ cmd: 'get_agent_settings', args: {} })).catch(() => undefined),
        new Promise((r) => setTimeout(() => r(undefined), 1000)),
      ]);
      return typeof reply === 'string' && reply.startsWith('{"ok"') ? 'envelope' : 'none';
    })().then(done, (e) => done('error: ' + e));`);
}

const makeFrame = (attrs) => `
  const f = document.createElement('iframe');
  ${attrs}
  document.body.appendChild(f);
  await new Promise((r) => { f.onload = r; setTimeout(r, 1000); });
  try { return f.contentWindow.webkit && f.contentWindow.webkit.messageHandlers.wrenly; } catch { return null; }`;

describe('frames and the content policy', () => {
  let home;
  let s;
  let server;
  let hits = 0;
  before(async () => {
    server = http.createServer((req, res) => {
      hits += 1;
      res.setHeader('access-control-allow-origin', '*');
      res.end('reached');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    home = makeHome();
    s = await Session.start({ env: home.env });
  });
  after(async () => {
    await s?.close();
    home?.remove();
    server?.close();
  });

  it('answers the top frame of the page, also after garbage collection', async () => {
    assert.equal(await answerThrough(s, 'return window.webkit.messageHandlers.wrenly;'), 'envelope');
    // Enough garbage for several collections: the bridge must outlive them.
    await s.execute('let keep = 0; for (let i = 0; i < 200; i++) { const a = new Array(100000).fill({ i }); keep += a.length; } return keep;');
    assert.equal(await answerThrough(s, 'return window.webkit.messageHandlers.wrenly;'), 'envelope');
  });

  it('answers no frame the page makes, nor the bare handler', async () => {
    const kinds = {
      'the bare handler': `return Object.getOwnPropertyDescriptor(Object.getPrototypeOf(window.webkit), 'messageHandlers')
                             .get.call(window.webkit).wrenly;`,
      srcdoc: makeFrame(`f.srcdoc = '<p>x</p>';`),
      'about:blank': makeFrame(''),
      'same-origin page': makeFrame(`f.src = '/index.html';`),
    };
    for (const [kind, setup] of Object.entries(kinds)) assert.equal(await answerThrough(s, setup), 'none', kind);
  });

  it('runs no script in frames of other kinds', async () => {
    // Their own scripts would post to the bridge; under the policy they never start.
    const ran = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const probe = '<script>parent.postMessage("ran", "*")<\\/script>';
      let count = 0;
      window.addEventListener('message', (e) => { if (e.data === 'ran') count++; });
      for (const [attr, value, sandbox] of [
        ['srcdoc', probe, null],
        ['srcdoc', probe, 'allow-scripts'],
        ['src', 'data:text/html,' + encodeURIComponent(probe), null],
        ['src', 'data:text/html,' + encodeURIComponent(probe), 'allow-scripts'],
      ]) {
        const f = document.createElement('iframe');
        if (sandbox) f.setAttribute('sandbox', sandbox);
        f.setAttribute(attr, value);
        document.body.appendChild(f);
      }
      setTimeout(() => done(count), 1500);`);
    assert.equal(ran, 0);
  });

  it('reaches no network origin and runs no injected script', async () => {
    const { port } = server.address();
    const result = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const url = arguments[0];
      (async () => {
        const out = {};
        out.fetch = await fetch(url).then((r) => r.text(), (e) => 'refused');
        out.image = await new Promise((r) => { const i = new Image(); i.onload = () => r('loaded'); i.onerror = () => r('refused'); i.src = url + 'i.png'; });
        out.eval = (() => { try { return eval('1'); } catch { return 'refused'; } })();
        const el = document.createElement('script');
        el.textContent = 'window.__injected = true';
        document.head.appendChild(el);
        out.injected = window.__injected === true;
        out.ownFile = await fetch('/index.html').then((r) => r.ok);
        return out;
      })().then(done, (e) => done('error: ' + e));`, `http://127.0.0.1:${port}/`);
    assert.deepEqual(result, { fetch: 'refused', image: 'refused', eval: 'refused', injected: false, ownFile: true });
    assert.equal(hits, 0);
  });

  it('still shows the page with its theme', async () => {
    const page = await s.execute(`return [document.documentElement.dataset.theme !== undefined,
      !!document.querySelector('.app-titlebar'), getComputedStyle(document.body).backgroundColor !== 'rgba(0, 0, 0, 0)']`);
    assert.deepEqual(page, [true, true, true]);
  });
});

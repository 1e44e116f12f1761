// The page's bridge in the real window: built-ins decode their arguments like the commands and
// survive malformed input, page text is read leniently, the web process is sandboxed and the
// view offers nothing the page does not use.
import assert from 'node:assert/strict';
import { readlinkSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const frame = (key, cmd) => `invalid args \`${key}\` for command \`${cmd}\`: `;

async function alive(s) {
  const info = await s.invoke('get_platform_info', {});
  assert.equal(info.ok, true, JSON.stringify(info));
}

describe('bridge', () => {
  let home;
  let s;
  before(async () => {
    home = makeHome();
    s = await Session.start({ env: home.env });
  });
  after(async () => {
    await s?.close();
    home?.remove();
  });

  it('decodes built-in arguments like the commands, and keeps running', async () => {
    const listen = 'plugin:event|listen';
    const dialog = 'plugin:dialog|open';
    const cases = [
      [listen, {}, frame('event', listen) + `command ${listen} missing required key event`],
      [listen, { event: 'x', handler: -1 }, frame('handler', listen) + 'invalid value: integer `-1`, expected u64'],
      [listen, { event: 'x', handler: 1.5 }, frame('handler', listen) + 'invalid type: floating point `1.5`, expected u64'],
      [listen, { event: 'bad name!', handler: 1 }, 'Invalid event name: bad name!'],
      ['plugin:event|unlisten', { event: 5, eventId: 1 },
        frame('event', 'plugin:event|unlisten') + 'invalid type: integer `5`, expected a string'],
      ['plugin:window|minimize', { label: 7 }, frame('label', 'plugin:window|minimize') + 'invalid type: integer `7`, expected a string'],
      ['plugin:window|hide', { label: 'nope' }, 'window not found: nope'],
      // A long label is quoted in part, cut between whole characters.
      ['plugin:window|hide', { label: 'w'.repeat(199) + '😀'.repeat(300) }, `window not found: ${'w'.repeat(199)}😀…`],
      ['plugin:opener|open_url', { url: null }, frame('url', 'plugin:opener|open_url') + 'invalid type: null, expected a string'],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
      [dialog, { options: 'x' }, frame('options', dialog) + 'invalid type: string "x", expected a map'],
      [dialog, { options: { directory: 'yes' } },
        frame('options', dialog) + 'field `directory`: invalid type: string "yes", expected a boolean'],
      [dialog, { options: { defaultPath: 5 } },
        frame('options', dialog) + 'field `defaultPath`: invalid type: integer `5`, expected a string'],
      [dialog, { options: { filters: [{ name: 1, extensions: [] }] } },
        frame('options', dialog) + 'field `filters`: field `name`: invalid type: integer `1`, expected a string'],
      ['plugin:window|close', {}, 'Command plugin:window|close not allowed by ACL'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await s.invoke(cmd, args), { ok: false, e: text }, `${cmd} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(await s.invoke(listen, { event: 'x', handler: 4 }), { ok: true, v: 4 });
    assert.deepEqual(await s.invoke('plugin:event|unlisten', { event: 'x', eventId: 4 }), { ok: true, v: null });
    await alive(s);
  });

  it('reads a lone surrogate in any argument as U+FFFD', async () => {
    const created = await s.invoke('create_chat_session', {});
    assert.equal(created.ok, true, JSON.stringify(created));
    const saved = await s.invoke('save_chat_session', {
      id: created.v.id,
      messages: [{ role: 'user', text: 'a\ud800b \udfff' }],
    });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(saved.v.title, 'a\ufffdb \ufffd');
    assert.deepEqual(await s.invoke('plugin:event|listen', { event: 'x\ud83c', handler: 1 }),
      { ok: false, e: 'Invalid event name: x\ufffd' });
  });

  it('runs the web process in a sandbox of its own', () => {
    const web = s.processIds().filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`).endsWith('WebKitWebProcess');
      } catch {
        return false;
      }
    });
    assert.ok(web.length >= 1, 'a web process runs');
    for (const pid of web) assert.notEqual(readlinkSync(`/proc/${pid}/ns/mnt`), readlinkSync('/proc/self/ns/mnt'));
  });

  it('offers the page nothing it does not use', async () => {
    const features = await s.execute(`return {
      database: typeof window.openDatabase,
      media: typeof navigator.mediaDevices,
      rtc: typeof window.RTCPeerConnection,
      audio: typeof window.AudioContext,
      webgl: document.createElement('canvas').getContext('webgl'),
      fullscreen: document.fullscreenEnabled === true,
      popup: window.open('app://localhost/index.html'),
      storage: typeof window.localStorage.getItem,
    }`);
    assert.deepEqual(features, {
      database: 'undefined', media: 'undefined', rtc: 'undefined', audio: 'undefined',
      webgl: null, fullscreen: false, popup: null, storage: 'function',
    });
  });

  // Last: the chooser it opens stays open.
  it('survives a dialog start path that the file system refuses', async () => {
    const pending = s.executeAsync(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.wrenly.postMessage({ cmd: 'plugin:dialog|open',
        args: { options: { defaultPath: '/' + 'a'.repeat(5000) + '/b' } } });
      setTimeout(() => done(true), 500);`);
    assert.equal(await pending, true);
    await alive(s);
  });
});

// One program at a time: after the suite above has closed its own.
describe('site data', () => {
  it('keeps the page\'s local storage across a restart, sandbox and all', async () => {
    const again = makeHome();
    try {
      let one = await Session.start({ env: again.env });
      await one.execute('localStorage.setItem("probe", "kept")');
      await one.close();
      one = await Session.start({ env: again.env });
      assert.equal(await one.execute('return localStorage.getItem("probe")'), 'kept');
      await one.close();
    } finally {
      again.remove();
    }
  });
});

// A web process that dies is replaced: the page loads again and starts as usual, and the error
// log records it. Messages too deep to handle safely are refused before anything reads them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function webProcesses(s) {
  return s.processIds().filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`).endsWith('WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

function errorLog(home) {
  const base = home.env.XDG_DATA_HOME;
  for (const app of readdirSync(base)) {
    const file = path.join(base, app, 'wrenly', 'error-log.jsonl');
    if (existsSync(file)) return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }
  return [];
}

// The number of colours in the window's picture: a blank view has one or two.
function windowColours() {
  try {
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Wrenly$'], { encoding: 'utf8' }).split('\n')[0];
    return Number(execFileSync('import', ['-window', id, '-format', '%k', 'info:'], { encoding: 'utf8' }));
  } catch {
    return 0;
  }
}

// A crash ends the driver's session, so the page is watched from outside: a new web process,
// the window painted again, the error log.
async function pageBack(killed, home, entries) {
  for (let i = 0; i < 150; i++) {
    const fresh = killed.session.filter((pid) => !killed.pids.includes(pid));
    if (fresh.length && windowColours() > 20 && errorLog(home).length >= entries) return;
    await sleep(100);
  }
  assert.fail(`the page did not come back (${windowColours()} colours, log ${JSON.stringify(errorLog(home))})`);
}

async function showWindow(s) {
  const shown = await s.invoke('set_window_mode', { mode: 'windowed', anchorTray: false });
  assert.equal(shown.ok, true, JSON.stringify(shown));
  for (let i = 0; i < 50 && windowColours() <= 20; i++) await sleep(100);
  assert.ok(windowColours() > 20, 'the page is painted');
}

// Ends a session whose driver may have lost the page, with every process it started.
async function stop(s) {
  const pids = s.processIds();
  await s.close();
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

describe('web process', () => {
  let home;
  let s;
  before(async () => {
    home = makeHome();
    s = await Session.start({ env: home.env });
  });
  after(async () => {
    if (s) await stop(s);
    home?.remove();
  });

  it('refuses a message nested too deep, and keeps answering', async () => {
    const replies = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const post = window.webkit.messageHandlers.wrenly;
      const deep = '['.repeat(30000) + ']'.repeat(30000);
      (async () => {
        const text = await post.postMessage('{"cmd":"get_chat_store","args":{"a":' + deep + '}}');
        let nested = [];
        for (let i = 0; i < 30000; i++) nested = [nested];
        const object = await Promise.resolve().then(() => post.postMessage({ cmd: 'get_chat_store', args: { a: nested } }))
          .then((r) => JSON.parse(r).e, (e) => 'thrown');
        const after = JSON.parse(await post.postMessage({ cmd: 'get_platform_info', args: {} })).ok;
        return [JSON.parse(text), object, after];
      })().then(done, (e) => done('error: ' + e));`);
    assert.deepEqual(replies[0], { ok: false, e: 'Invalid IPC message: nested deeper than 128 levels.' });
    assert.ok(['Invalid IPC message: nested deeper than 128 levels.', 'thrown'].includes(replies[1]), replies[1]);
    assert.equal(replies[2], true);
  });

  it('loads the page again after its web process is killed', async () => {
    await showWindow(s);
    const pids = webProcesses(s);
    assert.ok(pids.length >= 1);
    for (const pid of pids) process.kill(pid, 'SIGKILL');
    await pageBack({ pids, get session() { return webProcesses(s); } }, home, 1);
    const entry = errorLog(home).at(-1);
    assert.deepEqual([entry.code, entry.message, entry.source],
      ['internal', 'The page of window main crashed and was loaded again.', 'web_view']);
  });

  it('loads the page again after a message crashes the web process', async () => {
    await stop(s);
    s = await Session.start({ env: home.env });
    await showWindow(s);
    const pids = webProcesses(s);
    const before = errorLog(home).length;
    // The bare handler hands the object to WebKit's own serializer, which does not survive this.
    await s.execute(`setTimeout(() => {
      let nested = [];
      for (let i = 0; i < 30000; i++) nested = [nested];
      const bare = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(window.webkit), 'messageHandlers').get.call(window.webkit);
      bare.wrenly.postMessage(nested);
    }, 300); return null;`);
    await pageBack({ pids, get session() { return webProcesses(s); } }, home, before + 1);
  });
});

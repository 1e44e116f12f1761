// A shell command run from the page: output streams as events before the run's reply.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

describe('shell runs through the bridge', () => {
  let home;
  let s;
  before(async () => {
    home = makeHome();
    // Start-up files that speak and set a prompt: none of it may show up as a run's output.
    for (const rc of ['.bashrc', '.bash_profile', '.profile']) {
      writeFileSync(path.join(home.root, rc), "PS1='visible-prompt> '; echo rc-said-hello\n");
    }
    s = await Session.start({ env: { ...home.env, SHELL: '/bin/bash' } });
  });
  after(async () => {
    await s?.close();
    home?.remove();
  });

  it('streams output, then answers the result', async () => {
    const work = path.join(home.root, 'work');
    mkdirSync(work);
    const seen = await s.executeAsync(
      `const [cwd] = arguments; const done = arguments[arguments.length - 1];
       const post = (cmd, args) => window.webkit.messageHandlers.wrenly.postMessage({ cmd, args }).then(JSON.parse);
       const log = [];
       // Record every event, whatever fan-out the page installs later.
       let page = window.__wrenlyEvent;
       Object.defineProperty(window, '__wrenlyEvent', {
         configurable: true,
         get: () => (name, payload) => { log.push({ name, payload, keys: Object.keys(payload ?? {}) }); page?.(name, payload); },
         set: (fn) => { page = fn; },
       });
       (async () => {
         await post('plugin:event|listen', { event: 'shell-output', handler: 9001 });
         await post('plugin:event|listen', { event: 'shell-run-progress', handler: 9002 });
         const reply = await post('shell_session_run', { command: "printf 'one\\\\ntwo\\\\n'; (exit 3)", cwd, timeoutMs: 20000 });
         log.push({ name: 'reply', payload: reply });
         const status = await post('shell_session_status', {});
         done({ log, status });
       })().catch((e) => done({ error: String(e) }));`,
      work,
    );
    assert.ok(!seen.error, seen.error);
    const names = seen.log.map((e) => e.name);
    const at = names.indexOf('reply');
    const reply = seen.log[at].payload;
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.v.status_code, 3);
    assert.equal(reply.v.state, 'failed');
    assert.equal(reply.v.success, false);
    assert.match(reply.v.stdout, /one\r?\ntwo/);
    assert.equal(reply.v.cwd, work);
    // The run's output reaches the page before its reply (the next prompt may come after).
    const earlier = seen.log.slice(0, at).filter((e) => e.name === 'shell-output').map((e) => e.payload.chunk).join('');
    assert.match(earlier, /one\r?\ntwo/);
    // The first run starts the shell; its first prompt is not streamed as the run's output.
    const shown = earlier
      .replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '')
      .split('\n')
      .map((line) => line.replace(/\r/g, ''))
      .filter((line) => line.trim() !== '' && !line.includes('__WRENLY_'));
    assert.deepEqual(shown, ['one', 'two']);
    const progress = seen.log.find((e) => e.name === 'shell-run-progress');
    assert.deepEqual(progress.keys, ['command', 'phase', 'exit_code', 'message']);
    assert.equal(seen.status.ok, true);
  });

  it('refuses a risky command without approval', async () => {
    const reply = await s.invoke('shell_session_run', { command: 'sudo rm -rf /tmp/nothing-here' });
    assert.equal(reply.ok, false);
    assert.match(reply.e, /^\{"code":"safety_blocked"/);
  });
});

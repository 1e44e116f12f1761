// A chat turn whose command floods the live terminal, with the page probed all the while: a
// script round trip and a key press that must reach the page's listeners. Shared by the
// liveness test and the benchmark that reports the figures.
import http from 'node:http';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const FLOOD_BYTES = 10 * 1024 * 1024;
export const FINAL = 'The flood is over';
// Ten MB of lines, then a flood of colours, erases, cursor moves, titles and bare returns.
export const FLOOD_COMMAND =
  `head -c ${FLOOD_BYTES} /dev/zero | tr '\\0' a | fold -w 200; ` +
  `yes $'\\e[1;31mX\\e[0m\\e[2K\\r\\e[H\\e]0;t\\a\\e[38;5;208m#' | head -c 2000000; echo`;

// Asks for the flood command on the first turn and answers FINAL once its result comes back.
export function floodModel(command = FLOOD_COMMAND) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const last = JSON.parse(body).messages.at(-1);
      const message =
        last.role === 'tool'
          ? { role: 'assistant', content: FINAL }
          : {
              role: 'assistant',
              content: null,
              tool_calls: [{ id: 'call_1', type: 'function', function: { name: 'shell_run', arguments: JSON.stringify({ command }) } }],
            };
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message, finish_reason: 'stop' }] }));
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

async function untilTrue(probe, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await probe()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const finals = (s) =>
  s.execute(`return [...document.querySelectorAll('#root .chat-messages .msg-text')].filter((m) => m.textContent === arguments[0]).length`, FINAL);

// One probe: how long a script round trip takes (the script counts the final answers, which
// ends the probing), and how long a key press takes to reach the page.
async function probe(s) {
  const t0 = performance.now();
  const answers = await finals(s);
  const script = performance.now() - t0;
  const before = await s.execute('return window.__floodKeys');
  const t1 = performance.now();
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: 'k' }, { type: 'keyUp', value: 'k' }] }],
  });
  await untilTrue(async () => (await s.execute('return window.__floodKeys')) > before, 60000, 'the key press');
  return { script, key: performance.now() - t1, answers };
}

const worst = (probes) => ({
  script: Math.max(...probes.map((p) => p.script)),
  key: Math.max(...probes.map((p) => p.key)),
});

const flooding = (s) => s.execute(`return !!document.querySelector('#root .thinking-block .live-terminal-host')`);

// Sends `message` through the composer and probes the page until the turn has ended. `idle` and
// `flood` are the worst probe delays (ms) before and during the flood.
export async function probeFlood(s, message, { idleProbes = 10, timeoutMs = 180000 } = {}) {
  await s.execute(`if (window.__floodKeys === undefined) {
    window.__floodKeys = 0;
    window.addEventListener('keydown', () => { window.__floodKeys += 1; }, true);
  }`);
  await untilTrue(() => s.execute('return !!document.getElementById("wrenly-composer-input")'), 15000, 'the composer');
  await sleep(1000); // past the start-up work
  const idle = [];
  for (let i = 0; i < idleProbes; i++) idle.push(await probe(s));

  const input = (await s.cmd('POST', '/element', { using: 'css selector', value: '#wrenly-composer-input' }))[ELEMENT];
  const before = await finals(s);
  await s.cmd('POST', `/element/${input}/clear`, {}); // of the probes' key presses
  const started = performance.now();
  await s.cmd('POST', `/element/${input}/value`, { text: message + '\uE007' });
  await untilTrue(() => flooding(s), 15000, 'the live terminal');
  const during = [];
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (Date.now() > end) throw new Error('the turn did not end');
    const p = await probe(s);
    during.push(p);
    if (p.answers > before) break;
    await sleep(100);
  }
  return {
    idle: worst(idle),
    flood: during.length ? worst(during) : { script: 0, key: 0 },
    probes: during.length,
    turnMs: performance.now() - started,
  };
}

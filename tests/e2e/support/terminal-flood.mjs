// A chat turn whose command floods the live terminal, with the page probed all the while: a
// script round trip and a key press that must reach the page's listeners. Shared by the
// liveness test and the benchmark that reports the figures.
import { callTool, cloudModel, say } from './model-servers.mjs';
import { COMPOSER, send, until, untilPage } from './page.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const FLOOD_BYTES = 10 * 1024 * 1024;
export const FINAL = 'The flood is over';
// Ten MB of lines, then a flood of colours, erases, cursor moves, titles and bare returns.
export const FLOOD_COMMAND =
  `head -c ${FLOOD_BYTES} /dev/zero | tr '\\0' a | fold -w 200; ` +
  `yes $'\\e[1;31mX\\e[0m\\e[2K\\r\\e[H\\e]0;t\\a\\e[38;5;208m#' | head -c 2000000; echo`;

// Asks for the flood command for each message and answers FINAL once its result comes back.
export function floodModel(command = FLOOD_COMMAND) {
  return cloudModel((body) =>
    body.messages.at(-1).role === 'tool' ? say(FINAL) : callTool('call_1', 'shell_run', { command }),
  );
}

const finals = (s) =>
  s.execute(`return [...document.querySelectorAll('#root .chat-messages .msg-text')].filter((m) => m.textContent === arguments[0]).length`, FINAL);

// The probe's key: it reaches the page's listeners and types nothing into the composer.
const SHIFT = '\uE008';

// One probe: how long a script round trip takes (the script counts the final answers, which
// ends the probing), and how long a key press takes to reach the page.
async function probe(s) {
  const t0 = performance.now();
  const answers = await finals(s);
  const script = performance.now() - t0;
  const before = await s.execute('return window.__floodKeys');
  const t1 = performance.now();
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: SHIFT }, { type: 'keyUp', value: SHIFT }] }],
  });
  await until('the key press', async () => (await s.execute('return window.__floodKeys')) > before, 60000);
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
  await untilPage(s, 'the composer', `document.querySelector('${COMPOSER}') !== null`);
  await sleep(1000); // past the start-up work
  const idle = [];
  for (let i = 0; i < idleProbes; i++) idle.push(await probe(s));

  const before = await finals(s);
  const started = performance.now();
  await send(s, message);
  await until('the live terminal', () => flooding(s), 15000);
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

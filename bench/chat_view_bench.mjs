// The chat view with long chats, in the real window: a key typed into the composer with a chat
// of 1 000 messages open, to the character painted (beside the same key typed into the text
// field of a bare window of the same bundle size), and a chat of 1 000 messages opened from the
// rail with a click, to the chat painted. The store is written before the start in the
// program's own format; keys and clicks go through XTest and the timing is read from the
// screen's pixels by bench/screen_probe, so neither the page nor the driver is in a figure (the
// driver only finds where things are). WRENLY_BENCH_KEYS, WRENLY_BENCH_OPENS and
// WRENLY_BENCH_MESSAGES change the number of keys, of clicks and of messages in each chat.
//
// To find where a slow key goes (the figures then are not the table's):
//   WRENLY_BENCH_TRACE=FILE  writes per key the probe's time beside the page's own: keydown, the
//                            input event before and after the page's handlers, the next frame,
//                            the task after it, and stalls of the page's main thread over 8 ms
//   WRENLY_BENCH_IDLE=MS     the wait between the chat showing and the first key (1000)
//   WRENLY_BENCH_WATCH=MS    lists every change of the window's pixels in the first MS ms of
//                            that wait, with its bounding box: what repaints on its own
//   WRENLY_BENCH_CSS=RULES   a style added once the chat shows
//   WRENLY_BENCH_AB_CSS=RULES  keys in batches with and without the style, interleaved
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { Session, makeHome } from '../tests/e2e/driver.mjs';

const buildDir = process.env.WRENLY_BUILD_DIR ?? 'build';
const wrenly = process.env.WRENLY_BINARY ?? path.resolve(buildDir, 'wrenly');
const bare = path.resolve(buildDir, 'bench/bare_webview');
const probeBinary = path.resolve(buildDir, 'bench/screen_probe');
const keystrokes = Number(process.env.WRENLY_BENCH_KEYS ?? 120);
const opens = Number(process.env.WRENLY_BENCH_OPENS ?? 8);
const MESSAGES = Number(process.env.WRENLY_BENCH_MESSAGES ?? 1000);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.max(0, Math.ceil(xs.length * q) - 1))];
const fmt = (x, d = 1) => x.toFixed(d);

class Probe {
  constructor(title) {
    this.child = spawn(probeBinary, ['serve', title], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = readline.createInterface({ input: this.child.stdout })[Symbol.asyncIterator]();
  }
  async ask(command) {
    this.child.stdin.write(command + '\n');
    const { value, done } = await this.lines.next();
    if (done) throw new Error(`screen_probe ended on "${command}"`);
    return JSON.parse(value);
  }
  close() {
    this.child.stdin.end();
  }
}

async function until(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await probe().catch(() => false)) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A home whose GTK does not blink the caret: a blink would count as a painted key.
function steadyHome() {
  const home = makeHome();
  const gtk = path.join(home.env.XDG_CONFIG_HOME, 'gtk-3.0');
  mkdirSync(gtk, { recursive: true });
  writeFileSync(path.join(gtk, 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  return home;
}

// The element's rectangle in the window's client area, clipped to the page's viewport.
async function rectOf(s, probe, css) {
  const [r, inner] = await s.execute(
    `const e = document.querySelector(arguments[0]); if (!e) return [null, null];
     const b = e.getBoundingClientRect();
     const x = Math.max(0, b.left), y = Math.max(0, b.top);
     return [[x, y, Math.min(innerWidth, b.right) - x, Math.min(innerHeight, b.bottom) - y], [innerWidth, innerHeight]];`,
    css,
  );
  if (!r) throw new Error(`no ${css} on the page`);
  const [, , w, h] = await probe.ask('where');
  // The page fills the bottom of the window; a menu bar, if any, sits above it.
  const dx = w - inner[0];
  const dy = h - inner[1];
  return r.map(Math.round).map((v, i) => (i === 0 ? v + dx : i === 1 ? v + dy : v));
}

async function typeInto(s, probe, css) {
  const [x, y, w, h] = await rectOf(s, probe, css);
  await probe.ask(`click ${x + 8} ${y + Math.floor(h / 2)} ${x} ${y} ${w} ${h} 300`);
  await until(`${css} to take focus`, () => s.execute('return document.activeElement === document.querySelector(arguments[0])', css));
  if (abStyle !== undefined && css !== 'textarea') return typeInterleaved(s, probe, [x, y, w, h]);
  const ms = await probe.ask(`type ${x} ${y} ${w} ${h} ${keystrokes}`);
  if (ms.some((v) => v < 0)) throw new Error(`${css}: a typed letter did not show`);
  return ms;
}

const tracePath = process.env.WRENLY_BENCH_TRACE;
const abStyle = process.env.WRENLY_BENCH_AB_CSS;
const summary = (xs) =>
  `median ${fmt(median(xs))} p90 ${fmt(quantile(xs, 0.9))} p95 ${fmt(quantile(xs, 0.95))} max ${fmt(Math.max(...xs))}`;

// Batches of keys with and without the style, alternating, so both sides share the machine's load.
async function typeInterleaved(s, probe, rect) {
  const sides = { without: [], with: [] };
  await s.execute('const e = document.createElement("style"); e.id = "bench-ab"; document.head.append(e);');
  for (let batch = 0; batch < 16; batch++) {
    const side = batch % 2 ? 'with' : 'without';
    await s.execute('document.getElementById("bench-ab").textContent = arguments[0];', side === 'with' ? abStyle : '');
    await sleep(400);
    sides[side].push(...(await probe.ask(`type ${rect.join(' ')} ${Math.ceil(keystrokes / 16)}`)));
  }
  console.log(`without the style: ${summary(sides.without)}\nwith the style:    ${summary(sides.with)}`);
  return [...sides.without, ...sides.with];
}

// Installed once the chat shows. Times are epoch milliseconds, as the probe's presses are.
const TRACE_PAGE = `
  const t = (window.__benchTrace = { keys: [], stalls: [] });
  const now = () => performance.timeOrigin + performance.now();
  addEventListener('keydown', () => {
    const k = { down: now() };
    t.keys.push(k);
    requestAnimationFrame(() => { k.frame = now(); setTimeout(() => (k.after = now()), 0); });
  }, true);
  addEventListener('input', () => { const k = t.keys.at(-1); if (k) k.input = now(); }, true);
  addEventListener('input', () => { const k = t.keys.at(-1); if (k) k.handled = now(); });
  if (arguments[0]) { const e = document.createElement('style'); e.textContent = arguments[0]; document.head.append(e); }
  let last = now();
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const n = now();
    if (n - last > 8) t.stalls.push([last, n - last]);
    last = n;
    setTimeout(() => channel.port2.postMessage(0), 1);
  };
  channel.port2.postMessage(0);
`;

function writeTrace(ms, presses, page) {
  const rows = ms.map((v, i) => {
    const k = page.keys[i] ?? {};
    const p = presses[i];
    const stalls = page.stalls.filter(([at, d]) => at + d >= p && at <= p + v).map(([at, d]) => `${fmt(at - p, 0)}+${fmt(d, 0)}`);
    return [i, fmt(v), ...[k.down, k.input, k.handled, k.frame, k.after].map((at) => fmt(at - p)), stalls.join(' ')].join('\t');
  });
  const header = 'key\tprobe\tkeydown\tinput\thandled\tframe\tafter frame\tstalls (ms after the press)';
  writeFileSync(tracePath, `${header}\n${rows.join('\n')}\n`);
}

async function wrenlyFigures() {
  const home = steadyHome();
  execFileSync(probeBinary, ['store', home.env.XDG_DATA_HOME, '3', String(MESSAGES)]);
  // The key keeps the first-start wizard away; the loopback port has no server.
  const s = await Session.start({ env: { ...home.env, CLOUD_API_KEY: 'sk-bench', CLOUD_API_BASE_URL: 'http://127.0.0.1:9' } });
  let probe;
  try {
    const mode = await s.invoke('set_window_mode', { mode: 'windowed', anchorTray: false });
    if (!mode.ok) throw new Error(JSON.stringify(mode));
    // The view draws the latest messages of a long chat; the last one shows the whole chat came.
    const lastShown = () => s.execute('return [...document.querySelectorAll("#root .chat-messages .msg-text")].at(-1)?.textContent ?? ""');
    const shown = async () => (await lastShown()).startsWith(`Message ${MESSAGES - 1} of chat`);
    await until('the open chat of 1 000 messages', shown);
    if (tracePath || process.env.WRENLY_BENCH_CSS) await s.execute(TRACE_PAGE, process.env.WRENLY_BENCH_CSS ?? '');
    await until('the rail', async () => (await s.execute('return document.querySelectorAll("#root .chat-history-item").length')) >= 3);
    probe = new Probe('Wrenly');
    const idle = Number(process.env.WRENLY_BENCH_IDLE ?? 1000);
    const watch = Math.min(idle, Number(process.env.WRENLY_BENCH_WATCH ?? 0));
    if (watch > 0) console.log(`window changes (ms, x0, y0, x1, y1): ${JSON.stringify(await probe.ask(`changes ${watch}`))}`);
    await sleep(idle - watch);

    const keys = await typeInto(s, probe, '#wrenly-composer-input');
    if (tracePath) writeTrace(keys, await probe.ask('presses'), await s.execute('return window.__benchTrace'));

    // Each click opens the second chat of the rail; the open chat is the first (the latest).
    const area = await rectOf(s, probe, '#root .chat-messages');
    const openChat = async () => (await lastShown()).match(/of chat (\d+)/)?.[1];
    const open = [];
    for (let i = 0; i < opens; i++) {
      const before = await openChat();
      const [x, y, w, h] = await rectOf(s, probe, '#root .chat-history-row:nth-child(2) .chat-history-item');
      open.push(await probe.ask(`click ${x + Math.floor(w / 2)} ${y + Math.floor(h / 2)} ${area.join(' ')} 2000`));
      const after = await openChat();
      if (!(await shown()) || after === before) throw new Error(`the click did not open another chat (chat ${after} open)`);
      await sleep(300);
    }
    return { keys, open };
  } finally {
    probe?.close();
    await s.close();
    home.remove();
  }
}

// The floor: the same keys into the bare window's text field, its page a script of the bundle's size.
async function bareFigures() {
  const home = steadyHome();
  const script = path.join(home.root, 'bundle.js');
  writeFileSync(script, execFileSync(path.resolve(buildDir, 'bench/launch_bench'), ['--print-filler']));
  const s = await Session.start({ env: home.env, program: bare, args: ['--toggle-on-usr1', '--no-compositing', '--script', script] });
  let probe;
  try {
    process.kill(s.processIds()[0], 'SIGUSR1');
    await sleep(1000);
    probe = new Probe('bare');
    return { keys: await typeInto(s, probe, 'textarea') };
  } finally {
    probe?.close();
    await s.close();
    home.remove();
  }
}

const app = await wrenlyFigures();
if (tracePath || abStyle !== undefined || process.env.WRENLY_BENCH_CSS) {
  console.log(`keystroke to painted character (${app.keys.length} keys): ${summary(app.keys)}`);
  process.exit(0);
}
const base = await bareFigures();
const p95 = quantile(app.keys, 0.95);
const p95Bare = quantile(base.keys, 0.95);
console.log(`keystroke to painted character (${app.keys.length} keys), chat of ${MESSAGES} messages open: ` +
  `wrenly median ${fmt(median(app.keys))} ms p95 ${fmt(p95)} ms max ${fmt(Math.max(...app.keys))} ms; ` +
  `bare text field median ${fmt(median(base.keys))} ms p95 ${fmt(p95Bare)} ms`);
console.log(`open a chat of ${MESSAGES} messages from the rail (${app.open.length} clicks), click to painted: ` +
  `median ${fmt(median(app.open))} ms, max ${fmt(Math.max(...app.open))} ms (${app.open.map((v) => fmt(v, 0)).join(' ')})`);
console.log(`TABLE\tkeystroke to painted character, p95, 1 000 messages open\t${p95}\t${p95Bare}\tms\t16\t-\t-`);
console.log(`TABLE\topen a chat of 1 000 messages from the rail\t${median(app.open)}\t-\tms\t100\t-\t-`);

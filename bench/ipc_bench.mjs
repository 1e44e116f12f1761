// Start-up, memory and IPC round trip of Wrenly in the real web view, each beside a bare
// GTK + WebKitGTK window measured in the same run, drawing as the program does (with WebKit's
// default compositing on software GL its round trips came out at 0.65 or 2.2 ms from run to run).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Session, makeHome } from '../tests/e2e/driver.mjs';

const buildDir = process.env.WRENLY_BUILD_DIR ?? 'build';
const wrenly = process.env.WRENLY_BINARY ?? path.resolve(buildDir, 'wrenly');
const bare = path.resolve(buildDir, 'bench/bare_webview');
const runs = Number(process.env.WRENLY_BENCH_RUNS ?? 5);
const calls = Number(process.env.WRENLY_BENCH_CALLS ?? 5000);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p99 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.99) - 1)];

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
}

// Times sequential round trips inside the page, in batches of `batch` calls (the page's clock
// is coarse), and answers the mean time per call of each batch; `handler` names the handler.
const batch = 100;
async function roundTrips(session, handler, message) {
  return session.executeAsync(
    `const [handler, message, n, k] = arguments; const done = arguments[arguments.length - 1];
     const post = window.webkit.messageHandlers[handler];
     (async () => {
       for (let i = 0; i < 200; i++) await post.postMessage(message);
       const t = [];
       for (let i = 0; i < n / k; i++) {
         const s = performance.now();
         for (let j = 0; j < k; j++) await post.postMessage(message);
         t.push((performance.now() - s) / k);
       }
       done(t);
     })().catch((e) => done(String(e)));`,
    handler, message, calls, batch);
}

// Times saves of a chat of about 119 KB through the page's bridge, posted as the page's client
// posts them (one JSON text; a program that refuses text gets the object form).
async function chatSaves(session, n = 80) {
  return session.executeAsync(
    `const n = arguments[0]; const done = arguments[arguments.length - 1];
     const post = window.webkit.messageHandlers.wrenly;
     const call = async (cmd, args, text) => {
       const r = await post.postMessage(text ? JSON.stringify({ cmd, args }) : { cmd, args });
       return typeof r === 'string' ? JSON.parse(r) : r;
     };
     (async () => {
       const probe = await call('get_platform_info', {}, true);
       const text = !!(probe && probe.ok);
       const id = (await call('create_chat_session', {}, text)).v.id;
       const messages = [];
       for (let i = 0; i < 60; i++)
         messages.push({ role: i % 2 ? 'assistant' : 'user', text: ('Line ' + i + ' of a long exchange, with text. ').repeat(51) });
       const bytes = JSON.stringify({ cmd: 'save_chat_session', args: { id, messages } }).length;
       for (let i = 0; i < 5; i++) await call('save_chat_session', { id, messages }, text);
       const t = [];
       for (let i = 0; i < n; i++) {
         const s = performance.now();
         const r = await call('save_chat_session', { id, messages }, text);
         t.push(performance.now() - s);
         if (!r.ok) throw r.e;
       }
       // The same text to a chat that does not exist: the transport and the decoding alone.
       const refused = [];
       for (let i = 0; i < n; i++) {
         const s = performance.now();
         await call('save_chat_session', { id: 'chat-none', messages }, text);
         refused.push(performance.now() - s);
       }
       done({ t, refused, bytes, form: text ? 'text' : 'object' });
     })().catch((e) => done(String(e)));`,
    n);
}

async function measure(label, program, args, handler, message) {
  const launches = [];
  const pss = [];
  let trips = [];
  let saves = null;
  for (let i = 0; i < runs; i++) {
    const home = makeHome();
    const s = await Session.start({ env: home.env, program, args });
    launches.push(s.launchMs);
    if (i === 0) trips = await roundTrips(s, handler, message);
    if (i === 0 && label === 'wrenly') saves = await chatSaves(s);
    await sleep(5000);
    pss.push(pssKiB(s.processIds()));
    await s.close();
    home.remove();
  }
  if (!Array.isArray(trips)) throw new Error(`${label}: ${trips}`);
  if (saves !== null && typeof saves === 'string') throw new Error(`${label} chat saves: ${saves}`);
  return { label, launch: median(launches), pss: median(pss) / 1024, rtMedian: median(trips), rtP99: p99(trips), saves };
}

const app = await measure('wrenly', wrenly, [], 'wrenly', { cmd: 'check_accessibility_permissions', args: {} });
const base = await measure('bare', bare, ['--no-compositing', '--sandbox'], 'bench', { cmd: 'ping' });
const fmt = (x, d = 3) => x.toFixed(d);
console.log(`IPC round trip (${calls} calls, per-call means of batches of ${batch}): wrenly median ${fmt(app.rtMedian)} ms p99 ${fmt(app.rtP99)} ms; ` +
  `bare postMessage median ${fmt(base.rtMedian)} ms p99 ${fmt(base.rtP99)} ms; ratio ${fmt(app.rtMedian / base.rtMedian, 2)}`);
console.log(`TABLE\tIPC round trip, median\t${app.rtMedian}\t${base.rtMedian}\tms\t1\t1.5\t-`);
console.log(`chat save of ${(app.saves.bytes / 1024).toFixed(0)} KiB (${app.saves.t.length} calls, ${app.saves.form} form): ` +
  `median ${fmt(median(app.saves.t), 2)} ms p99 ${fmt(p99(app.saves.t), 2)} ms; ` +
  `the same call to a missing chat (transport and decoding): median ${fmt(median(app.saves.refused), 2)} ms p99 ${fmt(p99(app.saves.refused), 2)} ms`);
console.log(`launch to page loaded (median of ${runs}, through WebKitWebDriver): wrenly ${fmt(app.launch, 0)} ms; ` +
  `bare ${fmt(base.launch, 0)} ms; ratio ${fmt(app.launch / base.launch, 2)}`);
console.log(`PSS 5 s after load (median of ${runs}): wrenly ${fmt(app.pss, 1)} MiB; bare ${fmt(base.pss, 1)} MiB; ` +
  `ratio ${fmt(app.pss / base.pss, 2)}`);

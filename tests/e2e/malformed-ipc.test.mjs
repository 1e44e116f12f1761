// Malformed calls in the real window, driven by the IPC contract: every command and built-in
// gets wrong types, missing keys, extra keys, non-object arguments, 10 MB strings, deep
// nesting, NUL characters and lone surrogates. Each call is answered with an error that names
// the argument, and the program keeps answering. No case is a valid call, so nothing runs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

const contract = JSON.parse(readFileSync(new URL('../../contract/ipc.json', import.meta.url), 'utf8'));

// Placeholders the page expands, so the big and odd values never cross the driver's wire.
const BIG = '\u0001big';        // a 10 MB string
// Arrays nested 10,000 deep: far past any real message (the bridge refuses them whole), and
// below the depth (about 30,000) at which WebKit's own web process dies serialising them.
const DEEP = '\u0001deep';
const TOO_DEEP = 'Invalid IPC message: nested deeper than 128 levels.';
const NUL = '\u0001nul';        // "a\0b"
const SURROGATE = '\u0001surr'; // a lone high surrogate

const GOOD = { text: 'x', flag: false, u32: 1, i32: 1, u64: 1, text_list: [], record_list: [], record: {} };
const WRONG = {
  text: [5, true, { a: 1 }, [NUL], DEEP],
  flag: ['true', 1, BIG],
  u32: [-1, 1.5, '7', 4294967296, SURROGATE],
  i32: [2147483648, -2147483649, '1', NUL],
  u64: [-1, 1.5, '1', BIG],
  text_list: ['a', [1], [null], BIG, DEEP],
  record_list: ['a', [5], BIG, DEEP],
  record: ['a', 5, BIG],
};

function good(args) {
  return Object.fromEntries(args.map((a) => [a.key, GOOD[a.kind]]));
}

// Every case is invalid: decoding stops at the argument named in `key`.
function casesFor(name, spec, builtin) {
  const cases = [];
  const add = (what, args, key) => cases.push({ name, what, args, key, builtin });
  const required = spec.args.filter((a) => !a.optional);
  spec.args.forEach((arg, i) => {
    for (const value of WRONG[arg.kind]) {
      // Arguments before this one are valid, so decoding reaches it.
      const args = good(spec.args.slice(0, i));
      args[arg.key] = value;
      add(`${arg.key} = ${JSON.stringify(value)}`, args, arg.key);
    }
    if (!arg.optional) add(`${arg.key} missing`, good(spec.args.slice(0, i)), arg.key);
  });
  if (required.length) {
    const first = required[0];
    for (const args of ['x', [1], 7, true, BIG, DEEP]) add(`arguments ${JSON.stringify(args)}`, args, first.key);
    const before = good(spec.args.slice(0, spec.args.indexOf(first)));
    add(
      'extra keys',
      { ...before, extra: 1, [NUL]: 2, [SURROGATE]: 3, deep: DEEP, big: BIG, [first.key]: WRONG[first.kind][0] },
      first.key,
    );
  }
  return cases;
}

const commandCases = Object.entries(contract.commands).flatMap(([n, s]) => casesFor(n, s, false));
const builtinCases = Object.entries(contract.builtins).flatMap(([n, s]) => casesFor(n, s, true));

// Runs cases in the page one after another and keeps a short account of each answer.
function runInPage(s, cases) {
  return s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const expand = (v) => {
       if (v === '\\u0001big') return 'x'.repeat(10 * 1024 * 1024);
       if (v === '\\u0001nul') return 'a\\u0000b';
       if (v === '\\u0001surr') return '\\ud800x';
       if (v === '\\u0001deep') { let d = []; for (let i = 0; i < 10000; i++) d = [d]; return d; }
       if (Array.isArray(v)) return v.map(expand);
       if (v && typeof v === 'object')
         return Object.fromEntries(Object.entries(v).map(([k, x]) => [expand(k), expand(x)]));
       return v;
     };
     (async () => {
       const out = [];
       for (const c of arguments[0]) {
         let r;
         try {
           r = await window.webkit.messageHandlers.wrenly.postMessage({ cmd: c.name, args: expand(c.args) });
           r = typeof r === 'string' ? JSON.parse(r) : r;
         } catch (err) {
           r = { bridgeError: String(err) };
         }
         const e = r && typeof r.e === 'string' ? r.e : r && r.e !== undefined ? JSON.stringify(r.e) : '';
         out.push({ ok: r && r.ok, head: e.slice(0, 400), length: e.length, bridge: r && r.bridgeError });
       }
       return out;
     })().then(done, (err) => done({ error: String(err) }));`,
    cases,
  );
}

describe('malformed IPC', () => {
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

  async function check(cases, expectText) {
    const problems = [];
    for (let at = 0; at < cases.length; at += 40) {
      const batch = cases.slice(at, at + 40);
      const answers = await runInPage(s, batch);
      assert.ok(Array.isArray(answers), JSON.stringify(answers));
      batch.forEach((c, i) => {
        const a = answers[i];
        const deep = JSON.stringify(c.args).includes(JSON.stringify(DEEP).slice(1, -1));
        const clear = expectText(c, a.head) || (deep && a.head === TOO_DEEP);
        const wrong = a.bridge ? `bridge error ${a.bridge}` : a.ok !== false ? 'accepted' : clear ? '' : 'unclear error';
        if (wrong) problems.push(`${c.name} (${c.what}): ${wrong}: ${a.head.slice(0, 200)}`);
      });
      // Still alive and answering.
      const alive = await s.invoke('get_chat_store', {});
      assert.equal(alive.ok, true, JSON.stringify(alive));
    }
    assert.deepEqual(problems, []);
  }

  const namesTheArgument = (c, e) => e.startsWith(`invalid args \`${c.key}\` for command \`${c.name}\`: `);

  it(`answers each of ${commandCases.length} malformed command calls with the argument's error`, async () => {
    await check(commandCases, namesTheArgument);
  });

  it(`answers each of ${builtinCases.length} malformed built-in calls with the argument's error`, async () => {
    await check(builtinCases, namesTheArgument);
  });

  it('reads a lone surrogate in a string as U+FFFD instead of refusing the message', async () => {
    const answer = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.wrenly.postMessage({ cmd: 'load_chat_session', args: { id: 'a\\ud800b' } })
         .then((r) => done(typeof r === 'string' ? JSON.parse(r) : r), (err) => done({ bridgeError: String(err) }));`,
    );
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.match(answer.e, /Chat session not found: a\ufffdb/, JSON.stringify(answer));
  });

  it('answers unknown commands, odd names and odd messages with an error', async () => {
    const answers = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const post = (m) => window.webkit.messageHandlers.wrenly.postMessage(m)
         .then((r) => (typeof r === 'string' ? JSON.parse(r) : r), (err) => ({ bridgeError: String(err) }));
       let deep = []; for (let i = 0; i < 10000; i++) deep = [deep];
       Promise.all([
         post({ cmd: 'no_such_command', args: {} }),
         post({ cmd: 'get_chat_store\\u0000', args: {} }),
         post({ cmd: '\\ud800', args: {} }),
         post({ cmd: 'x'.repeat(10 * 1024 * 1024), args: {} }),
         post({ cmd: 'plugin:nothing|here', args: {} }),
         post({ cmd: 5, args: {} }),
         post({ args: {} }),
         post('get_chat_store'),
         post(deep),
         post(null),
       ]).then((rs) => done(rs.map((r) => ({ ok: r && r.ok, e: String(r && (r.e ?? r.bridgeError)).slice(0, 200) }))));`,
    );
    for (const [i, a] of answers.entries()) {
      assert.equal(a.ok, false, `message ${i}: ${JSON.stringify(a)}`);
      assert.ok(a.e.length > 0 && a.e !== 'undefined', `message ${i}: ${JSON.stringify(a)}`);
    }
    const alive = await s.invoke('get_chat_store', {});
    assert.equal(alive.ok, true, JSON.stringify(alive));
  });
});

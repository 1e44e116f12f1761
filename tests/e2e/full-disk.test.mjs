// A chat save onto a full disk, in the real window: the program's data folder is a small tmpfs
// in a private mount namespace of its own, filled up once the page is ready. The user's message
// is answered by a loopback model, its save fails, the page's banner shows the system's "No
// space left on device", and the chat store on disk is the one saved before.
import assert from 'node:assert/strict';
import { chmodSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, binary, makeHome } from './driver.mjs';
import { cloudModel, say } from './support/model-servers.mjs';
import { COMPOSER, click, send, until, untilPage } from './support/page.mjs';

const FIRST = 'Remember this first message';
const SECOND = 'This one finds the disk full';
const ANSWER = 'Noted by the loopback model';

const skip =
  process.getuid?.() !== 0
    ? 'needs root: the data folder is mounted as a tmpfs in a private mount namespace'
    : undefined;

// Starts the program in a mount namespace of its own with a 1 MB tmpfs over its data folder,
// holding a copy of what the folder held.
function namespacedProgram(root, dataHome) {
  const inside = path.join(root, 'inside.sh');
  writeFileSync(
    inside,
    `#!/bin/sh
set -e
keep=$(mktemp -d)
cp -a "${dataHome}/." "$keep/"
mount -t tmpfs -o size=1m,mode=0700 tmpfs "${dataHome}"
cp -a "$keep/." "${dataHome}/"
rm -rf "$keep"
exec "${binary}" "$@"
`,
  );
  const start = path.join(root, 'start.sh');
  writeFileSync(start, `#!/bin/sh\nexec unshare --mount --propagation private "${inside}" "$@"\n`);
  chmodSync(inside, 0o755);
  chmodSync(start, 0o755);
  return start;
}

// The program's process for this home: its files are seen through /proc/<pid>/root, inside its
// mount namespace.
function programPid(root) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (comm === 'wrenly' && readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`HOME=${root}\0`)) return pid;
    } catch {}
  }
  return null;
}

function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

const answers = (s) =>
  s.execute(`return [...document.querySelectorAll('#root .chat-messages .msg')].filter((m) => m.dataset.role === 'assistant'
    && m.querySelector('.msg-text')?.textContent === arguments[0]).length`, ANSWER);

describe('a chat save onto a full disk', { skip }, () => {
  let home;
  let model;
  let s;
  before(async () => {
    home = makeHome();
    model = await cloudModel(() => say(ANSWER));
  });
  after(async () => {
    await s?.close();
    await model?.close();
    home?.remove();
  });

  const env = () => ({ ...home.env, CLOUD_API_BASE_URL: model.url, CLOUD_API_KEY: 'sk-loopback' });

  it('shows the failure in the banner and keeps the chat saved before', async () => {
    s = await Session.start({ env: env() });
    await send(s, FIRST);
    await until('the first answer', async () => (await answers(s)) === 1);
    const store = await until('the first chat saved', async () => {
      const file = findFile(home.env.XDG_DATA_HOME, 'store.json');
      return file && readFileSync(file, 'utf8').includes(ANSWER) ? file : null;
    });
    await s.close();
    const before = readFileSync(store, 'utf8');

    s = await Session.start({ env: env(), program: namespacedProgram(home.root, home.env.XDG_DATA_HOME) });
    const pid = await until('the program', async () => programPid(home.root));
    const seen = (p) => `/proc/${pid}/root${p}`;
    assert.equal(readFileSync(seen(store), 'utf8'), before, 'the tmpfs holds the saved store');
    await untilPage(s, 'the composer', `document.querySelector('${COMPOSER}') !== null`);
    // Fill the tmpfs to its last block.
    const filler = seen(path.join(home.env.XDG_DATA_HOME, 'filler'));
    const block = Buffer.alloc(4096);
    try {
      for (;;) writeFileSync(filler, block, { flag: 'a' });
    } catch (err) {
      assert.equal(err.code, 'ENOSPC');
    }

    await send(s, SECOND);
    await until('the second answer', async () => (await answers(s)) === 1);
    const banner = '#root .agent-error-banner.startup-error';
    const message = await until('the failure banner', () =>
      s.execute(`return document.querySelector(arguments[0] + ' .agent-error-banner-message')?.textContent`, banner),
    );
    assert.equal(message, 'Could not save chat store.');
    // The system's reason is in the details the user opens.
    await click(s, `${banner} .agent-error-expand`);
    const detail = await until('the failure details', () =>
      s.execute(`return document.querySelector(arguments[0] + ' .agent-error-detail')?.textContent`, banner),
    );
    assert.match(detail, /No space left on device/);
    assert.equal(readFileSync(seen(store), 'utf8'), before, 'the previous store is intact');
    const names = readdirSync(path.dirname(seen(store)));
    assert.deepEqual(names.filter((n) => n.startsWith('.')), [], 'no temporary file is left');
  });
});

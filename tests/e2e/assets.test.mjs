// Files from the user's disk through the asset scheme: inside the scope they load, others fail.
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';

// A 1 x 1 PNG.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);

describe('the asset scheme', () => {
  let home;
  let s;
  const files = {};
  before(async () => {
    home = makeHome();
    const put = (name, p) => {
      mkdirSync(path.dirname(p), { recursive: true });
      writeFileSync(p, png);
      files[name] = p;
    };
    put('staged', path.join(home.env.XDG_DATA_HOME, 'com.dovazorezire.wrenly/wrenly/chat-staging/0_1_a.png'));
    put('pictures', path.join(home.root, 'Pictures/cat.png'));
    put('hidden', path.join(home.root, '.secret.png'));
    put('inHiddenFolder', path.join(home.root, '.config/app/icon.png'));
    put('outside', '/var/tmp/wrenly-e2e-outside.png');
    files.linkOut = path.join(home.root, 'Pictures/link-out.png');
    symlinkSync(files.outside, files.linkOut);
    s = await Session.start({ env: home.env });
  });
  after(async () => {
    await s?.close();
    home?.remove();
  });

  it('serves only what the scope allows', async () => {
    const loaded = await s.executeAsync(
      `const [files] = arguments; const done = arguments[arguments.length - 1];
       const load = (p) => new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve(true);
         img.onerror = () => resolve(false);
         img.src = 'asset://localhost/' + encodeURIComponent(p);
       });
       Promise.all(Object.entries(files).map(async ([k, p]) => [k, await load(p)]))
         .then((pairs) => done(Object.fromEntries(pairs)));`,
      files,
    );
    assert.deepEqual(loaded, {
      staged: true,
      pictures: true,
      hidden: false,
      inHiddenFolder: false,
      outside: false,
      linkOut: false,
    });
  });
});

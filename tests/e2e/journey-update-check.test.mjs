// An update check from the settings pane against a signed release channel on loopback https: a
// newer release is offered with its Install button, an older one is not, and a newer release
// signed by another key is refused at install while the program goes on unchanged.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Session, binary, makeHome } from './driver.mjs';
import { PROGRAM_ENV, SETTINGS, clickButton, openSettings, showPanel, until, untilPage } from './support/page.mjs';
import { removeHome } from './support/program.mjs';
import { releaseServer } from './support/release-server.mjs';

const status = (s) => s.execute("return document.querySelector('.update-status')?.textContent ?? null");
const installButton = (s) =>
  s.execute("return [...document.querySelectorAll('.update-actions button')].map((b) => b.textContent).find((t) => t.startsWith('Install')) ?? null");

describe('update check', () => {
  let home;
  let dir;
  let installed;
  let release;
  let s;
  before(async () => {
    home = makeHome();
    // The program runs from a copy, so an install that went through could harm nothing else.
    dir = mkdtempSync(path.join(os.tmpdir(), 'wrenly-installed-'));
    installed = path.join(dir, 'wrenly');
    mkdirSync(dir, { recursive: true });
    copyFileSync(binary, installed);
    chmodSync(installed, 0o755);
    release = await releaseServer(Buffer.from('not the program'));
    s = await Session.start({
      program: installed,
      env: { ...home.env, ...PROGRAM_ENV, ...release.env, OPENAI_API_KEY: 'sk-e2e' },
    });
    await showPanel(s);
    await openSettings(s);
  });
  after(async () => {
    await s?.close();
    release?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
    await removeHome(home);
  });

  const check = async () => {
    await clickButton(s, '.update-actions', 'Check for updates');
    return until('the check to finish', async () => {
      const text = await status(s);
      return text && text !== 'Checking for updates…' ? text : null;
    });
  };

  it('offers a newer signed release', async () => {
    release.publish('9.0.0');
    assert.equal(await check(), 'Update available: v9.0.0');
    assert.equal(await installButton(s), 'Install v9.0.0');
  });

  it('does not offer an older release', async () => {
    release.publish('0.1.0');
    assert.match(await check(), /^You're on the latest stable build \(v\d+\.\d+\.\d+[^)]*\)\.$/);
    assert.equal(await installButton(s), null);
  });

  it('refuses to install a release signed by another key and keeps running unchanged', async () => {
    release.publish('9.0.1', { signer: 'stranger' });
    assert.equal(await check(), 'Update available: v9.0.1');
    const before = readFileSync(installed);
    await clickButton(s, '.update-actions', 'Install v9.0.1');
    const failure = await until('the install to fail', async () => {
      const text = await status(s);
      return text?.startsWith('Update install failed:') ? text : null;
    }, 30000);
    assert.match(failure, /signature|key/i);
    assert.ok(release.fetched.includes('/package'), 'the package was fetched and checked');
    assert.ok(readFileSync(installed).equals(before), 'the installed program is unchanged');
    // Still the same program, answering in the same page; Install can be tried again.
    assert.equal(await installButton(s), 'Install v9.0.1');
    await untilPage(s, 'the pane still open', `document.querySelector('${SETTINGS}') !== null`);
  });
});

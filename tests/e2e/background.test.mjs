// The panel in the real web view: what appeared while it was hidden shows settled, the
// pre-rendered blooms look like the blurred spots they stand for, and the glow follows the
// pointer and then stops drawing once it has arrived.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { Session, makeHome } from './driver.mjs';
import { until } from './support/page.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const waitFor = (what, probe, timeoutMs = 5000) => until(what, probe, timeoutMs);

const mask = (stops) => `-webkit-mask-image:radial-gradient(closest-side, ${stops});mask-image:radial-gradient(closest-side, ${stops})`;

// The blooms the way they were first drawn: a small gradient blurred, saturated and masked at
// paint time, in its box at the panel's size (10 and 12 vmin of 600 px). `opacity` is the factor
// the stylesheet multiplies the strength with.
const BLURRED = [
  {
    name: 'core, dark theme',
    theme: 'dark',
    bloom: 'cursor-bloom-core',
    opacity: 0.42,
    css:
      'width:60px;height:60px;background:radial-gradient(closest-side at center, rgba(138,180,248,.5) 0%, ' +
      'rgba(120,160,255,.22) 22%, rgba(197,138,249,.06) 38%, transparent 48%);filter:blur(28px) saturate(1.25);' +
      mask('#000 28%, transparent 62%'),
  },
  {
    name: 'core, light theme',
    theme: 'light',
    bloom: 'cursor-bloom-core',
    opacity: 0.32,
    css:
      'width:60px;height:60px;background:radial-gradient(closest-side at center, rgba(26,115,232,.28) 0%, ' +
      'rgba(147,52,230,.1) 24%, transparent 46%);filter:blur(28px) saturate(1.25);' +
      mask('#000 28%, transparent 62%'),
  },
  {
    name: 'tint',
    theme: 'dark',
    bloom: 'cursor-bloom-tint',
    opacity: 0.28,
    css:
      'width:72px;height:72px;background:radial-gradient(closest-side at center, rgba(255,160,200,.28) 0%, ' +
      'rgba(168,85,247,.1) 26%, transparent 44%);filter:blur(32px) saturate(1.2);' +
      mask('#000 0%, transparent 55%'),
  },
];

// Draws the blurred bloom and the pre-rendered one side by side on black, each in a 200 px
// square, at the strength that shows the blurred one at full opacity (brighter than the page
// ever shows it, so the comparison has levels to work with), and answers both as RGB rows.
async function drawPair(s, row) {
  await s.execute(
    `const [row] = arguments;
     document.documentElement.setAttribute('data-theme', row.theme);
     document.getElementById('bloom-pair')?.remove();
     const stage = document.createElement('div');
     stage.id = 'bloom-pair';
     stage.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:200px;z-index:99999;background:#000;display:flex';
     const square = () => {
       const el = document.createElement('div');
       el.style.cssText = 'position:relative;width:200px;height:200px';
       stage.appendChild(el);
       return el;
     };
     const blurred = document.createElement('div');
     blurred.style.cssText = 'position:absolute;left:100px;top:100px;transform:translate(-50%,-50%);border-radius:50%;' + row.css;
     square().appendChild(blurred);
     const drawn = square();
     for (const [name, value] of Object.entries({ x: '50%', y: '50%', x2: '50%', y2: '50%', scale: '1', hue: '0deg' }))
       drawn.style.setProperty('--cursor-glow-' + name, value);
     drawn.style.setProperty('--cursor-glow-strength', String(1 / row.opacity));
     const bloom = document.createElement('div');
     bloom.className = 'cursor-bloom ' + row.bloom;
     bloom.style.width = bloom.style.height = blurred.style.width;
     bloom.style.mixBlendMode = 'normal';
     drawn.appendChild(bloom);
     document.body.appendChild(stage);`,
    row,
  );
  await sleep(300);
  // From the X screen: the web view's own snapshot can wait forever on a view drawn without
  // compositing. The page fills the window below its menu bar.
  const [id] = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Wrenly$'], { encoding: 'utf8' }).split('\n');
  const png = execFileSync('import', ['-window', id, 'png:-']);
  const view = await s.execute('return [window.innerWidth, window.innerHeight]');
  const [left, top] = [png.readUInt32BE(16) - view[0], png.readUInt32BE(20) - view[1]];
  const rgb = execFileSync('convert', ['png:-', '-crop', `400x200+${left}+${top}`, '+repage', '-depth', '8', 'rgb:-'], { input: png });
  const half = (offset) => {
    const px = [];
    for (let y = 0; y < 200; y++) for (let x = 0; x < 200; x++) for (let c = 0; c < 3; c++) px.push(rgb[(y * 400 + x + offset) * 3 + c]);
    return px;
  };
  return { blurred: half(0), drawn: half(200) };
}

describe('the background in the real window', () => {
  let home;
  let s;

  before(async () => {
    home = makeHome();
    s = await Session.start({ env: home.env });
    await waitFor('the full view', () => s.execute('return !!document.querySelector(".app-titlebar")'));
    // The first-start dialog's view is loaded on demand: it comes up a moment after the chat view.
    await waitFor('the first-start dialog', () => s.execute('return !!document.querySelector(".onboarding-card")'));
  });

  after(async () => {
    await s?.close();
    home?.remove();
  });

  it('shows what appeared while it was hidden already settled', async () => {
    // A fresh profile: the onboarding dialog came up with its fade and scale while hidden.
    const pending = await s.execute(
      `const finite = () => document.getAnimations().filter((a) => Number.isFinite(a.effect.getComputedTiming().endTime));
       window.__leftOnShow = null;
       document.addEventListener('visibilitychange', () => {
         if (!document.hidden) window.__leftOnShow = finite().map((a) => a.animationName ?? a.transitionProperty);
       });
       return finite().map((a) => a.animationName);`,
    );
    assert.ok(pending.includes('fadeIn') && pending.includes('scaleUp'), `pending while hidden: ${pending}`);
    // Shown, so that the page is visible and animation frames run.
    assert.equal((await s.invoke('set_window_mode', { mode: 'windowed', anchorTray: false })).ok, true);
    const left = await waitFor('the page shown', () => s.execute('return window.__leftOnShow'));
    assert.deepEqual(left, []);
  });

  for (const row of BLURRED) {
    it(`draws the ${row.name} bloom like the blurred spot it stands for`, async () => {
      const { blurred, drawn } = await drawPair(s, row);
      const peak = (px) => Math.max(...px);
      assert.ok(peak(blurred) > 0, 'the blurred spot shows at this strength');
      assert.ok(Math.abs(peak(drawn) - peak(blurred)) <= 1, `peaks ${peak(drawn)} and ${peak(blurred)}`);
      const worst = Math.max(...drawn.map((v, i) => Math.abs(v - blurred[i])));
      assert.ok(worst <= 2, `largest difference ${worst} levels`);
    });
  }

  it('follows the pointer, then holds still once it has arrived', async () => {
    await s.execute('document.getElementById("bloom-pair")?.remove()');
    const glow = () =>
      s.execute(`const st = document.querySelector('.app-container > .vizazu-gradient-bg').style;
        return ['x', 'y', 'scale', 'strength', 'hue'].map((n) => st.getPropertyValue('--cursor-glow-' + n));`);
    // Wherever the window came up under the pointer, the glow settles and then stays put.
    const resting = await waitFor('the glow at rest', async () => {
      const before = await glow();
      await sleep(400);
      const now = await glow();
      return JSON.stringify(now) === JSON.stringify(before) && now;
    }, 10000);

    const box = await s.execute(
      `const r = document.querySelector('.app-container').getBoundingClientRect();
       return { left: r.left, top: r.top, width: r.width, height: r.height };`,
    );
    const to = { x: Math.round(box.left + box.width * 0.2), y: Math.round(box.top + box.height * 0.7) };
    await s.cmd('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: to.x, y: to.y }] }],
    });
    const expected = [((to.x - box.left) / box.width) * 100, ((to.y - box.top) / box.height) * 100];
    const arrived = await waitFor('the glow at the pointer', async () => {
      const now = await glow();
      const at = [parseFloat(now[0]), parseFloat(now[1])];
      return Math.abs(at[0] - expected[0]) < 1e-6 && Math.abs(at[1] - expected[1]) < 1e-6 && now;
    });
    assert.notEqual(arrived[4], resting[4], 'the hue moved on while the glow travelled');
    await sleep(400);
    assert.deepEqual(await glow(), arrived, 'no frames once it has arrived');
  });
});

// How long the page takes to answer while the live terminal streams a 10 MB burst and an escape
// flood (a chat turn whose command the loopback model asks for), beside the same probes idle:
// the worst script round trip and the worst key press to reach the page's listeners.
import path from 'node:path';
import { Session, makeHome } from '../tests/e2e/driver.mjs';
import { PROGRAM_ENV, showWindowed } from '../tests/e2e/support/page.mjs';
import { FLOOD_BYTES, floodModel, probeFlood } from '../tests/e2e/support/terminal-flood.mjs';

const buildDir = process.env.WRENLY_BUILD_DIR ?? 'build';
const wrenly = process.env.WRENLY_BINARY ?? path.resolve(buildDir, 'wrenly');
const runs = Number(process.env.WRENLY_BENCH_RUNS ?? 3);

const home = makeHome();
const model = await floodModel();
const s = await Session.start({
  program: wrenly,
  env: { ...home.env, ...PROGRAM_ENV, CLOUD_API_BASE_URL: model.url, CLOUD_API_KEY: 'sk-loopback' },
});
const all = [];
try {
  await showWindowed(s);
  for (let i = 0; i < runs; i++) all.push(await probeFlood(s, `Flood the terminal please, run ${i + 1}`));
} finally {
  await s.close();
  await model.close();
  home.remove();
}

const worst = (pick) => Math.max(...all.map(pick));
const fmt = (ms) => ms.toFixed(0);
const idle = { script: worst((r) => r.idle.script), key: worst((r) => r.idle.key) };
const flood = { script: worst((r) => r.flood.script), key: worst((r) => r.flood.key) };
const probes = all.reduce((n, r) => n + r.probes, 0);
const turn = worst((r) => r.turnMs);
console.log(`terminal flood (${FLOOD_BYTES / 1048576} MB + 2 MB of escapes, ${runs} turns, ${probes} probes during the floods): ` +
  `worst script round trip ${fmt(flood.script)} ms (idle ${fmt(idle.script)} ms); ` +
  `worst key press to the page ${fmt(flood.key)} ms (idle ${fmt(idle.key)} ms); longest turn ${fmt(turn)} ms`);
console.log(`TABLE\tterminal flood: worst script round trip\t${flood.script}\t${idle.script}\tms\t-\t-\t-`);
console.log(`TABLE\tterminal flood: worst key press to the page\t${flood.key}\t${idle.key}\tms\t-\t-\t-`);

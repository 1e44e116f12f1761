// Prints the benchmarks' summary rows (lines "TABLE\tfigure\tvalue\tfloor\tunit\tmax value\t
// max ratio\tmax over the floor", "-" for none) as one table, each figure beside its floor
// and its target. Reads the benchmarks' output on stdin. A figure printed by several runs shows
// the run with the median value, with the floor of that same run.
import readline from 'node:readline';

const all = [];
for await (const line of readline.createInterface({ input: process.stdin })) {
  if (!line.startsWith('TABLE\t')) continue;
  const [, figure, value, floor, unit, maxValue, maxRatio, maxOver] = line.split('\t');
  const num = (t) => (t === undefined || t === '-' ? null : Number(t));
  all.push({ figure, value: num(value), floor: num(floor), unit, maxValue: num(maxValue), maxRatio: num(maxRatio), maxOver: num(maxOver) });
}

const rows = [];
for (const figure of [...new Set(all.map((r) => r.figure))]) {
  const runs = all.filter((r) => r.figure === figure).sort((a, b) => (a.value ?? Infinity) - (b.value ?? Infinity));
  rows.push({ ...runs[Math.floor((runs.length - 1) / 2)], runs: runs.length });
}

const show = (v, unit) => (v === null ? '-' : `${v >= 100 ? v.toFixed(0) : v >= 10 ? v.toFixed(1) : v.toFixed(3)} ${unit}`);
const table = [['figure', 'Wrenly', 'floor', 'ratio', 'target', 'met?']];
for (const r of rows) {
  const ratio = r.value !== null && r.floor ? r.value / r.floor : null;
  const targets = [];
  const met = [];
  if (r.maxValue !== null) {
    targets.push(`< ${r.maxValue} ${r.unit}`);
    met.push(r.value !== null && r.value < r.maxValue);
  }
  if (r.maxRatio !== null) {
    targets.push(`<= ${r.maxRatio} x`);
    met.push(ratio !== null && ratio <= r.maxRatio);
  }
  if (r.maxOver !== null) {
    targets.push(`< ${r.maxOver} ${r.unit} over the floor`);
    met.push(r.value !== null && r.floor !== null && r.value - r.floor < r.maxOver);
  }
  table.push([r.runs > 1 ? `${r.figure} (median of ${r.runs} runs)` : r.figure, show(r.value, r.unit), show(r.floor, r.unit), ratio === null ? '-' : `${ratio.toFixed(2)} x`,
    targets.join(', ') || '-', met.length === 0 ? '-' : met.every(Boolean) ? 'yes' : 'NO']);
}
const widths = table[0].map((_, i) => Math.max(...table.map((row) => row[i].length)));
const print = (row) => console.log(`| ${row.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`);
console.log();
print(table[0]);
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const row of table.slice(1)) print(row);

#!/usr/bin/env bash
# Builds the benchmarks and prints their figures, inside a private X and D-Bus session, and ends
# with one table of every figure beside its floor and its target.
# WRENLY_BENCH_REPEAT (default 3) runs each benchmark that many times; the table shows the
# median of each figure over the runs, its floor and ratio taken from that same run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLY_BENCH=ON >/dev/null
ninja -C build
out=$(mktemp)
trap 'rm -f "$out"' EXIT
scripts/with-session.sh bash -euo pipefail -c '
  export WRENLY_BUILD_DIR=build
  # A benchmark that fails or misses its own target says so and the others still run.
  bench() { echo "== $1"; "${@:2}" || echo "($1 ended with status $?)"; }
  for ((run = 1; run <= ${WRENLY_BENCH_REPEAT:-3}; run++)); do
    echo "==== run $run"
    for b in build/bench/*_bench; do
      [[ ${b##*/} == panel_bench ]] || bench "${b##*/}" "$b"
    done
    bench chat_view_bench node bench/chat_view_bench.mjs
    bench ipc_bench node bench/ipc_bench.mjs
  done
  # These take minutes: once.
  bench terminal_flood_bench node bench/terminal_flood_bench.mjs
  bench panel_bench build/bench/panel_bench
  bench panel_bench build/bench/panel_bench --configured
' 2>&1 | grep --line-buffered -v -e '^dbus-daemon' -e '^SpiRegistry' | tee "$out"
node bench/summary.mjs <"$out"

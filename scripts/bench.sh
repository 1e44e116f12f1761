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
  for ((run = 1; run <= ${WRENLY_BENCH_REPEAT:-3}; run++)); do
    echo "==== run $run"
    for b in launch_bench shortcut_toggle_bench shell_run_bench llm_turn_bench chat_store_bench \
             page_message_bench asset_decode_bench; do
      echo "== $b"; "build/bench/$b"
    done
    echo "== chat_view_bench"; node bench/chat_view_bench.mjs
    echo "== ipc_bench"; node bench/ipc_bench.mjs
  done
  # The panel over fresh starts and long-hidden re-shows takes minutes: once.
  echo "== panel_bench"; build/bench/panel_bench
' 2>&1 | grep --line-buffered -v -e '^dbus-daemon' -e '^SpiRegistry' | tee "$out"
node bench/summary.mjs <"$out"

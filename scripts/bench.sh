#!/usr/bin/env bash
# Builds the benchmarks and prints their figures, inside a private X and D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLY_BENCH=ON >/dev/null
ninja -C build
scripts/with-session.sh bash -euo pipefail -c '
  for b in build/bench/*_bench; do echo "== ${b##*/}"; "$b"; done
  echo "== ipc_bench"
  WRENLY_BUILD_DIR=build node bench/ipc_bench.mjs
  echo "== terminal_flood_bench"; WRENLY_BUILD_DIR=build node bench/terminal_flood_bench.mjs
'

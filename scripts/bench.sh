#!/usr/bin/env bash
# Builds the benchmarks and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLY_BENCH=ON >/dev/null
ninja -C build
for b in build/bench/*_bench; do "$b"; done
scripts/with-session.sh node bench/ipc_bench.mjs

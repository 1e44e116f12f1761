#!/usr/bin/env bash
# Installs what is missing, builds Wrenly and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLY_TESTS=OFF >/dev/null
ninja -C build wrenly
exec build/wrenly "$@"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test tier: native tests (also
# under address and undefined-behaviour sanitizers), fuzz targets, page tests and end-to-end
# tests in the real window, inside a private X, D-Bus and keyring session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLY_TESTS=ON >/dev/null
ninja -C build -j"$jobs"
# The sanitizer build reuses the page built above.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWRENLY_SANITIZE=ON -DWRENLY_BUILD_PAGE=OFF \
  -DWRENLY_TESTS=ON >/dev/null
ninja -C build-asan -j"$jobs"
# The fuzz targets: clang with libFuzzer, also reusing the page.
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLY_FUZZ=ON \
  -DWRENLY_BUILD_PAGE=OFF -DWRENLY_TESTS=OFF >/dev/null
ninja -C build-fuzz -j"$jobs"
echo "== fuzz targets, 25 s each on the seed corpus"
scripts/fuzz.sh 25

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/with-session.sh bash -euo pipefail -c '
  echo "== native tests"
  ctest --test-dir build --output-on-failure -j'"$jobs"'
  echo "== Secret Service tests against a private unlocked keyring"
  tests/native/with_keyring.sh ctest --test-dir build -j1 --output-on-failure -R "Keyring|Unreachable"
  echo "== native tests under sanitizers"
  ctest --test-dir build-asan --output-on-failure -j'"$jobs"'
  echo "== page tests"
  (cd frontend && npm test --silent)
  echo "== end-to-end tests"
  # One file at a time: the journeys share one X display.
  failed=0
  for f in tests/e2e/*.test.mjs; do
    WRENLY_BINARY="$PWD/build/wrenly" node --test "$f" || failed=1
  done
  exit $failed
'

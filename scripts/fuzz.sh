#!/usr/bin/env bash
# Runs the fuzz targets of build-fuzz on their seed corpus (tests/fuzz/corpus/<name>/), a few at
# a time, each for a bounded time. A crash, a sanitizer report or a hang fails the run, and the
# input that caused it is copied into the target's corpus as a regression case to commit with
# the fix. Inputs found along the way stay in a scratch folder.
#   scripts/fuzz.sh [seconds per target, default 25] [target ...]
# Long runs: scripts/fuzz.sh 3600, or one target: scripts/fuzz.sh 3600 chat_store_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-25}
shift || true
bin=build-fuzz/tests/fuzz
if (($#)); then targets=("$@"); else
  mapfile -t targets < <(find "$bin" -maxdepth 1 -type f -name '*_fuzz' -printf '%f\n' | sort)
fi
((${#targets[@]})) || { echo "no fuzz targets in $bin"; exit 1; }
at_once=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local target=$1 name=${1%_fuzz}
  local dir=$work/$name seeds=tests/fuzz/corpus/$name
  mkdir -p "$dir/new" "$dir/artifacts" "$seeds"
  if "$bin/$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/" "$dir/new" "$seeds" >"$dir/log" 2>&1; then
    echo "$name: $(grep -m1 -o 'number_of_executed_units: [0-9]*' "$dir/log" | cut -d' ' -f2) runs, ok"
    touch "$dir/passed"
  else
    echo "$name: FAILED"
    grep -E 'ERROR|runtime error|property broken|SUMMARY|Test unit written' "$dir/log" | head -20 || true
    for found in "$dir"/artifacts/*; do
      [[ -f $found ]] || continue
      cp "$found" "$seeds/regression-$(basename "$found")"
      echo "  input kept as $seeds/regression-$(basename "$found")"
    done
  fi
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
  run_one "$target" &
done
wait
passed=$(find "$work" -maxdepth 2 -name passed | wc -l)
echo "fuzz: $passed passed, $((${#targets[@]} - passed)) failed"
((passed == ${#targets[@]}))

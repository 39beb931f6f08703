#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a bounded
# time on a copy of its seed corpus (the checked-in corpus never grows). Any
# crash, sanitizer report or failed check fails the run; the inputs that
# caused it are kept in build-fuzz/findings/<target>/.
#
# ZP_BULL_FUZZ_SECONDS sets the time per target (default 30, or 10 when
# CI=true).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
targets=(config_fuzz player_files_fuzz bulletins_fuzz)
parallel=2

if [ -n "${ZP_BULL_FUZZ_SECONDS:-}" ]; then
  seconds=$ZP_BULL_FUZZ_SECONDS
elif [ "${CI:-}" = true ]; then
  seconds=10
else
  seconds=30
fi

if ! command -v clang++ >/dev/null; then
  echo "run_fuzzers: clang++ is needed for libFuzzer" >&2
  exit 1
fi
# clang builds the program too, so its warnings are errors here as with g++.
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$build" -j"$parallel" --target "${targets[@]}"

# The player-file target syncs every file it replaces; on a RAM disk that
# costs nothing, so it gets through far more inputs.
base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  base=/dev/shm
fi
work=$(mktemp -d "$base/zp_bull_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

run_target() {
  local target=$1
  local corpus=$work/corpus/$target
  mkdir -p "$corpus" "$work/findings/$target" "$work/scratch/$target"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  local status=0
  TMPDIR=$work/scratch/$target "$build/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/$target/" \
    "$corpus" >"$work/$target.log" 2>&1 || status=$?
  echo "$status" >"$work/$target.status"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  status=$(cat "$work/$target.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  if [ "$status" = 0 ] && [ -z "$(ls -A "$work/findings/$target")" ]; then
    echo "$target: ${runs:-?} inputs in ${seconds} s, no findings"
    continue
  fi
  failed=1
  echo "$target: FAILED (status $status)" >&2
  tail -n 60 "$work/$target.log" >&2
  mkdir -p "$build/findings/$target"
  cp "$work/findings/$target/"* "$build/findings/$target/" 2>/dev/null || true
  echo "$target: inputs kept in $build/findings/$target/; rerun one with" \
    "$build/$target <file>" >&2
done
exit "$failed"

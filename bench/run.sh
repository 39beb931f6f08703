#!/usr/bin/env bash
# Times a whole zp_bull run on player files of 10 MiB and 1 GiB against the
# work no implementation can avoid (copying the file once and reading it
# twice), and measures the run's peak resident memory at both sizes.
#   bash bench/run.sh [REPETITIONS]
# ZP_BULL_BENCH_PROGRAM=path times another build of zp_bull instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
repetitions=${1:-7}
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
build=$root/build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target zp_bull >/dev/null
cmake -S bench -B "$build/tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/tools" -j"$jobs" >/dev/null
program=${ZP_BULL_BENCH_PROGRAM:-$build/zp_bull}
program=$(realpath "$program")

# Memory-backed when the machine has it, so the figures measure the program
# rather than the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/zp_bull_bench.XXXXXX)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT
cp examples/game/zarko.cfg "$work/"
cd "$work"

now_ns() { date +%s%N; }

# The baseline: one copy of the file, made durable as the program's is, and
# two more reads of it, one for each later pass over the purged file.
baseline_once() {
  cp player.dat copy
  sync copy
  cat player.dat >/dev/null
  cat player.dat >/dev/null
  rm copy
}

program_once() {
  "$program" zarko.cfg >/dev/null 2>&1 || { echo "zp_bull failed" >&2; return 1; }
}

elapsed_ns() {
  local start end
  start=$(now_ns)
  "$@"
  end=$(now_ns)
  echo $((end - start))
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$program" zarko.cfg 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
  else
    "$build/tools/peak_memory" "$program" zarko.cfg 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
  fi
}

# Every record is of this month, so each run rewrites the same records and
# the file keeps its size from one repetition to the next.
month=$(date +%-m)

measure() {
  local label=$1 bytes=$2
  "$build/tools/make_bench_players" "$month" "$bytes" >player.dat
  local size
  size=$(stat -c %s player.dat)
  program_once  # warms the page cache and leaves the bulletins in place
  local ratios=() base_times=() program_times=()
  for _ in $(seq "$repetitions"); do
    local base prog
    base=$(elapsed_ns baseline_once)
    prog=$(elapsed_ns program_once)
    if [ "$(stat -c %s player.dat)" != "$size" ]; then
      echo "player.dat changed size during the run (did the month change?)" >&2
      exit 1
    fi
    base_times+=("$base")
    program_times+=("$prog")
    ratios+=("$(awk -v p="$prog" -v b="$base" 'BEGIN { printf "%.4f", p / b }')")
  done
  local peak
  peak=$(peak_kib)
  local base_ms prog_ms ratio
  base_ms=$(printf '%s\n' "${base_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
  prog_ms=$(printf '%s\n' "${program_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  printf '%-8s %10s %12s %12s %8.3f %10s\n' "$label" "$size" "$base_ms" "$prog_ms" "$ratio" "$peak"
  last_ratio=$ratio
  last_peak=$peak
  rm -f player.dat player.bak
}

echo "zp_bull bench: $repetitions repetitions, files in $work"
printf '%-8s %10s %12s %12s %8s %10s\n' size bytes baseline_ms zp_bull_ms ratio peak_KiB
measure 10MiB $((10 * 1024 * 1024))
small_peak=$last_peak
measure 1GiB $((1024 * 1024 * 1024))
large_peak=$last_peak
large_ratio=$last_ratio

growth=$((large_peak - small_peak))
echo "peak memory growth from 10 MiB to 1 GiB: ${growth} KiB"
awk -v r="$large_ratio" 'BEGIN { exit !(r <= 1.2) }' && verdict=met || verdict=missed
echo "ratio at 1 GiB <= 1.2: $verdict"
[ "${growth#-}" -le 1024 ] && verdict=met || verdict=missed
echo "peak memory the same at both sizes within 1 MiB: $verdict"

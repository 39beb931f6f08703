#!/usr/bin/env bash
# Times the nights of a BBS with a few hundred players, where the program's
# own overhead is the whole cost: a daily night and a first night of 200 and
# 2,000 records, on ext4, against the least each night can cost
# (bench/small_floor.cc: one read of the file on a daily night; on a first
# night one read, each record's month looked at and the record written into
# one of two files, both synced, one rename and one directory sync, then two
# bulletins each written, synced, renamed and their folder synced), and a
# daily night in a directory of 10,000 other files against the same night
# without them. It prints figures and never fails on one.
#   bash bench/small_nights.sh [PAIRS]
# PAIRS is the number of interleaved pairs per case (default 11): a program
# run and a baseline run, in turn first; the table shows the median of the
# pairs' ratios and their range. ext4 is the build folder's file system when
# it is ext4, else an image mounted through a loop device, which needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
pairs=${1:-11}
case $pairs in
  '' | *[!0-9]* | 0)
    echo "usage: bash bench/small_nights.sh [PAIRS]  (PAIRS: pairs per case, default 11)" >&2
    exit 2
    ;;
esac
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
build=$root/build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target zp_bull >/dev/null
cmake -S bench -B "$build/tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/tools" -j"$jobs" >/dev/null
program=$(realpath "${ZP_BULL_BENCH_PROGRAM:-$build/zp_bull}")
tools=$build/tools
month=$(date +%-m)
other_month=$((month % 12 + 1))

image= mounted=
cleanup() {
  cd "$root"
  if [ -n "$mounted" ]; then
    umount "$mounted" && rmdir "$mounted"
  fi
  rm -rf ${scratch:+"$scratch"} ${image:+"$image"}
}
trap cleanup EXIT
if [ "$(stat -f -c %T "$build")" = ext2/ext3 ]; then
  scratch=$(mktemp -d "$build/small.XXXXXX")
  echo "on ext4: the build folder's file system ($scratch)"
elif [ "$(id -u)" -eq 0 ]; then
  image=$(mktemp "$build/ext4.XXXXXX.img")
  truncate -s 512M "$image"
  mkfs.ext4 -q -F "$image"
  mounted=$(mktemp -d /tmp/zp_bull_ext4.XXXXXX)
  mount -o loop "$image" "$mounted"
  scratch=$(mktemp -d "$mounted/small.XXXXXX")
  echo "on ext4: an image mounted through a loop device ($mounted), as the build folder is not ext4"
else
  echo "bench: the build folder is not on ext4, and mounting an ext4 image needs root" >&2
  exit 1
fi

# Sets ns from one run of `run_timed ARGUMENT...`.
timed() {
  local out
  out=$("$tools/run_timed" "$@")
  ns=${out% *}
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio_of() {
  awk -v p="$1" -v b="$2" 'BEGIN { printf "%.4f", p / b }'
}

# A run's fsync pays for no write left by the run before it.
settle() {
  sync -f .
}

# A night that changes nothing finds the directory as it has been for hours.
let_directory_age() {
  sleep 4
}

printf '%-28s %-14s %10s %10s %7s %13s %7s\n' night baseline 'base ms' 'prog ms' ratio range target
print_row() {
  local night=$1 baseline=$2 target=$3
  local base_ms prog_ms ratio low high
  base_ms=$(printf '%s\n' "${base_ns[@]}" | median | awk '{ printf "%.2f", $1 / 1e6 }')
  prog_ms=$(printf '%s\n' "${prog_ns[@]}" | median | awk '{ printf "%.2f", $1 / 1e6 }')
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
  high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)
  printf '%-28s %-14s %10s %10s %7.3f %6.2f-%-6.2f %7s\n' "$night" "$baseline" "$base_ms" \
    "$prog_ms" "$ratio" "$low" "$high" "$target"
}

# Runs `program_step` and `baseline_step` in PAIRS interleaved pairs, each
# after `before_program` / `before_baseline` (outside the timing).
pairs_of() {
  local pair prog base
  prog_ns=() base_ns=() ratios=()
  for pair in $(seq "$pairs"); do
    if [ $((pair % 2)) -eq 0 ]; then
      before_baseline; settle; baseline_step; base=$ns
    fi
    before_program; settle; program_step; prog=$ns
    if [ $((pair % 2)) -eq 1 ]; then
      before_baseline; settle; baseline_step; base=$ns
    fi
    prog_ns+=("$prog") base_ns+=("$base") ratios+=("$(ratio_of "$prog" "$base")")
  done
}

game_directory() {
  rm -rf "$1"
  mkdir "$1"
  cp "$root/examples/game/zarko.cfg" "$1/"
}


daily() {
  local records=$1 dir=$scratch/daily
  game_directory "$dir"
  cd "$dir"
  "$tools/make_bench_players" "$month" $((records * 40)) >player.dat
  "$program" zarko.cfg >/dev/null 2>&1
  let_directory_age
  before_program() { :; }
  before_baseline() { :; }
  program_step() { timed "$program" zarko.cfg; }
  baseline_step() { timed "$tools/small_floor" read player.dat; }
  pairs_of
  print_row "daily, $records records" 'C reader' '<=1.45'
}

first() {
  local records=$1 dir=$scratch/first
  game_directory "$dir"
  cd "$dir"
  "$tools/make_bench_players" "$month" $((records * 40)) "$other_month" >pristine
  ln -f pristine player.dat
  "$program" zarko.cfg >/dev/null 2>&1
  # Each run starts from the same file, restored through a hard link, with
  # no archive and no bulletins, as a first night finds them new.
  before_program() { ln -f pristine player.dat; rm -f player.old zp_bull.ans zp_bull.txt; }
  before_baseline() { ln -f pristine player.dat; rm -f player.old zp_bull.ans zp_bull.txt kept; }
  # Each of the program's runs must purge, looked at before the baseline
  # that may come after it renames its own shorter file over player.dat.
  program_step() {
    timed "$program" zarko.cfg
    if [ "$(stat -c %s player.dat)" -ge "$(stat -c %s pristine)" ]; then
      echo "bench: the first night's run did not purge player.dat" >&2
      exit 1
    fi
  }
  baseline_step() {
    timed "$tools/small_floor" purge player.dat "$month" kept player.old zp_bull.ans zp_bull.txt
  }
  pairs_of
  print_row "first, $records records" 'floor+2 bull.' '<=1.15'
}

# The crowded night's floor lists the directory once, as the night must,
# and reads the files the night reads.
crowded() {
  local crowded=$scratch/crowded
  game_directory "$crowded"
  cd "$crowded"
  "$tools/make_bench_players" "$month" 8000 >player.dat
  seq -f 'message%05g.txt' 1 10000 | xargs touch
  "$program" zarko.cfg >/dev/null 2>&1
  let_directory_age
  before_program() { :; }
  before_baseline() { :; }
  program_step() { timed "$program" zarko.cfg; }
  baseline_step() {
    timed "$tools/small_floor" list-read zarko.cfg player.dat zp_bull.dat zp_bull.ans zp_bull.txt
  }
  pairs_of
  print_row 'daily, among 10,000 files' 'list+read' '<=1.25'
}

daily 200
daily 2000
first 200
first 2000
crowded

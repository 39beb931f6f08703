#!/usr/bin/env bash
# Times whole zp_bull runs against plain programs doing the least that night
# needs (one cat on a daily night; on the first night of a month the floor
# program, which reads the file once and writes each half of every read to
# one of two files and syncs both, and one cp made durable), on player files
# of 10 MiB, 512 MiB and 1 GiB, on tmpfs and on the file system of the
# checkout, and counts the system calls of a run. It prints figures and never
# fails on one.
#   bash bench/run.sh [PAIRS]
# PAIRS is the number of timed pairs per case (default 7): a program run and
# a baseline run, in turn first, each pair giving one ratio; the table shows
# their median. ZP_BULL_BENCH_PROGRAM=path times another build of zp_bull
# instead; ZP_BULL_BENCH_SIZES="10MiB 512MiB" measures only those sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
pairs=${1:-7}
case $pairs in
  '' | *[!0-9]* | 0)
    echo "usage: bash bench/run.sh [PAIRS]  (PAIRS: timed pairs per case, default 7)" >&2
    exit 2
    ;;
esac
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
build=$root/build-bench
started=$SECONDS

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target zp_bull >/dev/null
cmake -S bench -B "$build/tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/tools" -j"$jobs" >/dev/null
program=$(realpath "${ZP_BULL_BENCH_PROGRAM:-$build/zp_bull}")
tools=$build/tools
sizes=${ZP_BULL_BENCH_SIZES:-10MiB 512MiB 1GiB}

month=$(date +%-m)
other_month=$((month % 12 + 1))
mib=$((1024 * 1024))

tmpfs_dir=
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
  tmpfs_dir=$(mktemp -d /dev/shm/zp_bull_bench.XXXXXX)
fi
disk_dir=$(mktemp -d "$build/scratch.XXXXXX")
trap 'rm -rf ${tmpfs_dir:+"$tmpfs_dir"} "$disk_dir"' EXIT

# Sets ns and kib from one run of `run_timed ARGUMENT...`.
timed() {
  local out
  out=$("$tools/run_timed" "$@")
  ns=${out% *}
  kib=${out#* }
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Flushes whatever is dirty on this file system, so that no run's fsync pays
# for writes left by the run before it.
settle() {
  sync -f .
}

# Prints a row from the array prog_ns, the arrays of one baseline (its
# times and the pairs' ratios, named by the last two arguments), and peak.
print_row() {
  local fs=$1 size=$2 night=$3 baseline=$4 target=$5
  local -n base_times=$6 pair_ratios=$7
  local prog_ms base_ms ratio low high
  prog_ms=$(printf '%s\n' "${prog_ns[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
  base_ms=$(printf '%s\n' "${base_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
  ratio=$(printf '%s\n' "${pair_ratios[@]}" | median)
  low=$(printf '%s\n' "${pair_ratios[@]}" | sort -g | head -n 1)
  high=$(printf '%s\n' "${pair_ratios[@]}" | sort -g | tail -n 1)
  printf '%-6s %-6s %-6s %-9s %10s %10s %6.3f %6.2f-%-5.2f %6s %9s\n' "$fs" "$size" "$night" \
    "$baseline" "$base_ms" "$prog_ms" "$ratio" "$low" "$high" "$target" "$peak"
}

ratio_of() {
  awk -v p="$1" -v b="$2" 'BEGIN { printf "%.4f", p / b }'
}

# Every record of this month: the run only reads player.dat, against one cat.
measure_daily() {
  local fs=$1 size=$2 bytes=$3 target=${4:-<=1.15}
  "$tools/make_bench_players" "$month" "$bytes" >player.dat
  # Leaves the all-time record and the bulletins as every later night finds them.
  "$program" zarko.cfg >/dev/null 2>&1
  local inode prog base pair
  inode=$(stat -c %i player.dat)
  prog_ns=() base_ns=() ratios=() peak=0
  for pair in $(seq "$pairs"); do
    cat player.dat >/dev/null
    # Every other pair runs the baseline first, so that neither side always
    # finds the machine as the other left it.
    if [ $((pair % 2)) -eq 0 ]; then
      settle
      timed cat player.dat
      base=$ns
    fi
    settle
    timed "$program" zarko.cfg
    prog=$ns
    [ "$kib" -gt "$peak" ] && peak=$kib
    if [ $((pair % 2)) -eq 1 ]; then
      settle
      timed cat player.dat
      base=$ns
    fi
    prog_ns+=("$prog")
    base_ns+=("$base")
    ratios+=("$(ratio_of "$prog" "$base")")
  done
  if [ "$(stat -c %i player.dat)" != "$inode" ]; then
    echo "note: $fs $size: the run replaced player.dat on a daily night"
  fi
  print_row "$fs" "$size" daily cat "$target" base_ns ratios
  rm -f player.dat
}

# Every second record of another month: each run starts from the same file,
# restored through a hard link (the run renames over player.dat, so the link
# keeps the original), against the floor program and one cp of the whole file
# made durable.
measure_first() {
  local fs=$1 size=$2 bytes=$3 floor_target=$4
  "$tools/make_bench_players" "$month" "$bytes" "$other_month" >pristine
  local whole prog floor copy pair
  whole=$(stat -c %s pristine)
  ln -f pristine player.dat
  "$program" zarko.cfg >/dev/null 2>&1
  prog_ns=() floor_ns=() floor_ratios=() cp_ns=() cp_ratios=() peak=0
  for pair in $(seq "$pairs"); do
    ln -f pristine player.dat
    rm -f player.old copy
    cat player.dat >/dev/null
    if [ $((pair % 2)) -eq 0 ]; then
      settle
      timed "$tools/split_floor" player.dat first.half second.half
      floor=$ns
      rm -f first.half second.half
      settle
      timed --fsync copy cp player.dat copy
      copy=$ns
      rm -f copy
    fi
    settle
    timed "$program" zarko.cfg
    prog=$ns
    [ "$kib" -gt "$peak" ] && peak=$kib
    if [ "$(stat -c %s player.dat)" -ge "$whole" ]; then
      echo "bench: the first night's run did not purge player.dat" >&2
      exit 1
    fi
    ln -f pristine player.dat
    rm -f player.old
    if [ $((pair % 2)) -eq 1 ]; then
      settle
      timed "$tools/split_floor" player.dat first.half second.half
      floor=$ns
      rm -f first.half second.half
      settle
      timed --fsync copy cp player.dat copy
      copy=$ns
      rm -f copy
    fi
    prog_ns+=("$prog")
    floor_ns+=("$floor")
    floor_ratios+=("$(ratio_of "$prog" "$floor")")
    cp_ns+=("$copy")
    cp_ratios+=("$(ratio_of "$prog" "$copy")")
  done
  print_row "$fs" "$size" first floor "$floor_target" floor_ns floor_ratios
  print_row "$fs" "$size" first 'cp+fsync' - cp_ns cp_ratios
  rm -f pristine player.dat player.old copy
}

measure_fs() {
  local fs=$1 dir=$2 label bytes free_kib
  cp "$root/examples/game/zarko.cfg" "$dir/"
  cd "$dir"
  # One record: what a run costs beyond reading, whatever the file's size.
  measure_daily "$fs" 1rec 40 -
  # On the disk, early writeback overlaps the writing with the reading, which
  # the floor program does not do; on tmpfs there is nothing to write back.
  local floor_target='<=1.10'
  for label in $sizes; do
    case $label in
      *MiB) bytes=$((${label%MiB} * mib)) ;;
      *GiB) bytes=$((${label%GiB} * 1024 * mib)) ;;
      *)
        echo "bench: size $label is neither N MiB nor N GiB" >&2
        exit 2
        ;;
    esac
    # The original, the run's two files and the baseline's copy.
    free_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
    if [ "$free_kib" -lt $((3 * bytes / 1024)) ]; then
      echo "$fs $label: skipped, $((free_kib / 1024)) MiB free on $(pwd -P)" \
        "and $((3 * bytes / mib)) MiB needed"
      continue
    fi
    measure_daily "$fs" "$label" "$bytes"
    measure_first "$fs" "$label" "$bytes" "$floor_target"
  done
  cd "$root"
}

echo "zp_bull bench: $pairs pairs per case (program run, then baseline run), on $(nproc) cores"
echo "disk: $disk_dir ($(df -PT "$disk_dir" | awk 'NR == 2 { print $2 }'))"
printf '%-6s %-6s %-6s %-9s %10s %10s %6s %11s %6s %9s\n' fs size night baseline base_ms \
  prog_ms ratio ratio_range target peak_KiB
if [ -n "$tmpfs_dir" ]; then
  measure_fs tmpfs "$tmpfs_dir"
else
  echo "tmpfs: skipped, /dev/shm is not a writable tmpfs"
fi
measure_fs disk "$disk_dir"

# Counts write, fsync and rename calls on the score files and the directory.
count_calls() {
  local label=$1
  strace -f -y -o trace.txt \
    -e trace='/^(p?write(v|64)?|pwritev2|copy_file_range|sendfile(64)?|splice|f(data)?sync|sync_file_range2?|syncfs|rename(at2?)?)$' \
    "$program" zarko.cfg >/dev/null 2>&1
  awk -v label="$label" -v dir="$(pwd -P)" '
    {
      line = $0
      sub(/^[0-9]+ +/, "", line)
      if (line !~ /^[a-z0-9_]+\(/) next
      call = line
      sub(/\(.*/, "", call)
      # A writeback hint makes nothing durable; the next table counts them.
      if (call ~ /^sync_file_range/) next
      kind = call ~ /sync/ ? "fsync" : call ~ /rename/ ? "rename" : "write"
      lower = tolower(line)
      if (lower ~ /[\/"]player\.(dat|bak|old)(\.tmp)?[>"]/) group = "player"
      else if (lower ~ /[\/"]zp_bull\.(dat|tmp)[>"]/) group = "alltime"
      else if (index(line, "<" dir ">)")) group = "dir"
      else next
      n[group "," kind]++
    }
    END {
      printf "%-26s %7d %7d %7d   %7d %7d %7d   %9d\n", label,
        n["player,write"], n["player,fsync"], n["player,rename"],
        n["alltime,write"], n["alltime,fsync"], n["alltime,rename"], n["dir,fsync"]
    }' trace.txt
  rm -f trace.txt
}

# Counts every system call of one run of COMMAND..., by name, as one row:
# label, then the calls named in `call_columns`, then all of them.
call_columns="read write copy_file_range sync_file_range fsync renameat2 rename"
count_all_calls() {
  local label=$1
  shift
  strace -f -c -o summary.txt "$@" >/dev/null 2>&1
  awk -v label="$label" -v columns="$call_columns" '
    $NF == "total" { total = $4 }
    NF >= 5 && $4 ~ /^[0-9]+$/ && $NF != "total" { n[$NF] = $4 }
    END {
      printf "%-12s", label
      count = split(columns, column, " ")
      for (i = 1; i <= count; ++i) printf " %*d", length(column[i]) < 6 ? 6 : length(column[i]), n[column[i]]
      printf " %6d\n", total
    }' summary.txt
  rm -f summary.txt
}

have_strace() {
  command -v strace >/dev/null && return 0
  [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null || return 1
  apt-get update -q >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends strace >/dev/null
}

echo
if ! have_strace; then
  echo "syscall counts: skipped, strace is missing (apt-get install strace, as root)"
elif ! strace -o /dev/null true 2>/dev/null; then
  echo "syscall counts: skipped, strace cannot trace here (ptrace not permitted)"
else
  cd "${tmpfs_dir:-$disk_dir}"
  echo "calls of one 10 MiB run: on player.dat (with player.bak, player.old.tmp, player.old),"
  echo "on zp_bull.dat (with zp_bull.tmp), and fsyncs of the game directory"
  printf '%-26s %7s %7s %7s   %7s %7s %7s   %9s\n' night "p.write" "p.fsync" "p.rename" \
    "z.write" "z.fsync" "z.rename" "dir.fsync"
  "$tools/make_bench_players" "$month" $((10 * mib)) >player.dat
  "$program" zarko.cfg >/dev/null 2>&1
  count_calls "daily"
  # 30 bytes of name, then the score: 0, which this month's best beats.
  { printf 'nobody'; head -c 26 /dev/zero; } >zp_bull.dat
  count_calls "daily, new all-time high"
  "$tools/make_bench_players" "$month" $((10 * mib)) "$other_month" >player.dat
  count_calls "first night"
  rm -f player.dat player.old
  echo
  echo "all calls of one first night on 512 MiB, of the program and of the floor program"
  printf '%-12s' run
  for call in $call_columns total; do printf ' %6s' "$call"; done
  echo
  "$tools/make_bench_players" "$month" $((512 * mib)) "$other_month" >player.dat
  count_all_calls zp_bull "$program" zarko.cfg
  "$tools/make_bench_players" "$month" $((512 * mib)) "$other_month" >player.dat
  count_all_calls floor "$tools/split_floor" player.dat first.half second.half
  rm -f player.dat player.old first.half second.half
  cd "$root"
fi
echo
echo "took $((SECONDS - started)) s"

#!/usr/bin/env bash
# Builds zp_bull and its tests for other Debian architectures with Debian's
# cross compilers, runs the whole suite there, and runs the example game
# directory on each for two nights, comparing standard output, the console,
# the exit status and every file byte for byte with the native build's run.
#   bash scripts/check_architectures.sh [ARCH...]
# ARCH is armhf (32-bit) or s390x (big-endian), the default both, or arm64,
# i386, ppc64el, riscv64 or mips64el. Foreign programs run under qemu-user, started through a command
# prefix rather than binfmt_misc, which a container may not have; i386 runs
# directly on an amd64 kernel, since qemu-i386 cannot fork. Sanitizers stay
# with the native build. ZP_BULL_NATIVE_BUILD names a native build directory
# to compare with (default: one made under build-arch).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/requirements.sh

jobs=$(nproc); [ "$jobs" -gt 3 ] && jobs=3
root=$PWD/build-arch
# A test that runs longer than this under the emulator is taken to hang; so
# is a whole suite past the second limit.
test_seconds=300
suite_seconds=900

fail() {
  echo "check_architectures: $*" >&2
  exit 1
}

# Debian's name, the GNU triplet its cross compiler is named by, CMake's
# processor name, the qemu-user program (none: the host runs it) and the
# dynamic loader in the cross compiler's libraries.
architecture_of() {
  case "$1" in
    armhf) echo "arm-linux-gnueabihf arm qemu-arm ld-linux-armhf.so.3" ;;
    s390x) echo "s390x-linux-gnu s390x qemu-s390x ld64.so.1" ;;
    arm64) echo "aarch64-linux-gnu aarch64 qemu-aarch64 ld-linux-aarch64.so.1" ;;
    i386) echo "i686-linux-gnu i686 - ld-linux.so.2" ;;
    ppc64el) echo "powerpc64le-linux-gnu ppc64le qemu-ppc64le ld64.so.2" ;;
    riscv64) echo "riscv64-linux-gnu riscv64 qemu-riscv64 ld-linux-riscv64-lp64d.so.1" ;;
    mips64el) echo "mips64el-linux-gnuabi64 mips64 qemu-mips64el ld.so.1" ;;
    *) return 1 ;;
  esac
}

# armhf and s390x are in the test command's requirements; the others are
# installed, or named, when asked for.
install_cross_tools() {
  local triplet=$2 emulator=$3
  zp_bull_requirements=("g++-$triplet|the $1 cross compiler|have_command $triplet-g++")
  if [ "$emulator" != - ]; then
    zp_bull_requirements+=("qemu-user|qemu-user|have_command $emulator")
  fi
  install_requirements check_architectures.sh
}

# The words that start one of the architecture's programs on this machine:
# its dynamic loader, told where the libraries are, under the emulator. Not
# qemu's -L, which sends every absolute path that also exists under the
# libraries' folder there, "/" itself included.
runner_of() {
  local triplet=$1 emulator=$2 loader=$3 runner folder=/usr/$triplet/lib
  # mips64el keeps its loader in lib64, its libraries in lib.
  [ -e "$folder/$loader" ] || folder=/usr/$triplet/lib64
  runner="$folder/$loader --library-path /usr/$triplet/lib"
  if [ "$emulator" = - ]; then
    [ "$(uname -m)" = x86_64 ] || fail "i386 programs run only on an amd64 kernel"
    echo "$runner"
  else
    echo "$(command -v "$emulator") $runner"
  fi
}

write_toolchain() {
  local file=$1 triplet=$2 processor=$3 runner=$4 googletest=$5
  cat >"$file" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${runner// /;})
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $googletest)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# Runs a command quietly, showing its output only when it fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    rm -f "$log"
    fail "failed ($status): $*"
  fi
  rm -f "$log"
}

# GoogleTest for the target, from the source Debian ships with libgtest-dev;
# built once per build-arch directory.
build_googletest() {
  local dir=$1
  [ -f "$dir/googletest/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  [ -f /usr/src/googletest/CMakeLists.txt ] || fail "no GoogleTest source in /usr/src/googletest"
  quietly cmake -S /usr/src/googletest -B "$dir/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$dir/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$dir/googletest"
  quietly cmake --build "$dir/googletest-build" -j"$jobs"
  quietly cmake --install "$dir/googletest-build"
}

# A new `out`/game with the example game's configuration; prints the
# example's players, a "name score" line each.
start_example_game() {
  rm -rf "$1"
  mkdir -p "$1/game"
  cp examples/game/zarko.cfg "$1/game/"
  grep -v '^#' examples/game/players.txt
}

# Two nights in a copy of the example game directory: in May, a player file
# with April's players after the first four of May's, so that the purge
# copies what it keeps before the first record it drops; then in June, when
# all of May's go to player.old. Each night's output, console, status and
# files are kept under `out`. The rest of the arguments start zp_bull_dated.
run_example_nights() {
  local out=$1 night players
  shift
  players=$(start_example_game "$out")
  {
    head -n 4 <<<"$players" | "$make_player" 5
    "$make_player" 4 <<<"$players"
    tail -n +5 <<<"$players" | "$make_player" 5
  } >"$out/game/player.dat"
  for night in 2024-05-03 2024-06-01; do
    local status=0
    (cd "$out/game" && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 ZP_BULL_TEST_DATE="$night" \
      timeout -k 5 120 "$@" zarko.cfg >"../$night.stdout" 2>"../$night.console") || status=$?
    echo "$status" >"$out/$night.status"
    cp -a "$out/game" "$out/$night.files"
  done
}

# One night of the real program in `out`/game, named `name`, with the clock
# at `clock` (faketime's form; - for the real one); kept as the example
# nights are. faketime, preloaded into qemu-user, sets the guest's clock too.
# The rest of the arguments are the command.
time_night() {
  local out=$1 name=$2 clock=$3 status=0
  shift 3
  local command=("$@")
  [ "$clock" = - ] || command=(faketime "$clock" "$@")
  (cd "$out/game" && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC \
    timeout -k 5 120 "${command[@]}" >"../$name.stdout" 2>"../$name.console") || status=$?
  echo "$status" >"$out/$name.status"
  cp -a "$out/game" "$out/$name.files"
}

# Nights past 2038, where a 32-bit time_t ends: a purge with the clock and
# the files in 2040, then today's clock behind those files, then --restore
# of a player.old of 2040; and, as on a file system that stores times only
# up to 2038-01-19 03:14:07, two purges in 2040 of files stamped so (the
# kernel gives a new file the real time, so they are stamped again between
# nights). The rest of the arguments start zp_bull.
run_time_nights() {
  local out=$1 capped=@2147483647 players
  shift
  players=$(start_example_game "$out")
  {
    head -n 4 <<<"$players" | "$make_player" 2
    tail -n +5 <<<"$players" | "$make_player" 3
  } >"$out/game/player.dat"
  touch -d '2040-02-15 12:00:00' "$out/game"/*
  time_night "$out" 2040-purge '2040-03-01 12:00:00' "$@" zarko.cfg
  touch -d '2040-03-01 12:00:00' "$out/game"/*
  time_night "$out" 2040-clock-behind - "$@" zarko.cfg
  time_night "$out" 2040-restore - "$@" --restore

  rm -f "$out/game"/*.ans "$out/game"/*.txt "$out/game/zp_bull.dat" "$out/game/player.old"
  touch -d "$capped" "$out/game"/*
  time_night "$out" capped-march '2040-03-01 12:00:00' "$@" zarko.cfg
  touch -d "$capped" "$out/game"/*
  time_night "$out" capped-april '2040-04-01 12:00:00' "$@" zarko.cfg
}

# Compares the runs kept under `name` with the native build's.
compare_with_native() {
  local arch=$1 name=$2 differences
  if differences=$(diff -r --brief "$root/native/$name" "$root/$arch/$name" 2>&1); then
    echo "== $arch: the $name nights match the native run byte for byte"
    return 0
  fi
  echo "check_architectures: $arch: the $name nights differ from the native run:" >&2
  echo "$differences" >&2
  local native_file
  while read -r native_file; do
    cmp "$native_file" "${native_file/#$root\/native/$root\/$arch}" >&2 || true
  done < <(grep -o "^Files [^ ]*" <<<"$differences" | cut -d' ' -f2)
  return 1
}

check_architecture() {
  local arch=$1 triplet processor emulator loader runner dir started=$SECONDS
  read -r triplet processor emulator loader <<<"$(architecture_of "$arch")"
  dir=$root/$arch
  mkdir -p "$dir"
  install_cross_tools "$arch" "$triplet" "$emulator"
  runner=$(runner_of "$triplet" "$emulator" "$loader")
  write_toolchain "$dir/toolchain.cmake" "$triplet" "$processor" "$runner" "$dir/googletest"
  echo "== $arch: building GoogleTest, zp_bull and its tests with $triplet-g++"
  build_googletest "$dir"
  quietly cmake -S . -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$dir/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror -DZP_BULL_DEB_HOST_ARCH="$arch" \
    -DGTest_DIR="$dir/googletest/lib/cmake/GTest"
  quietly cmake --build "$dir/build" -j"$jobs" --target zp_bull_tests

  echo "== $arch: running the tests through: $runner"
  local status=0 log=$dir/ctest.log
  ZP_BULL_TEST_COMMAND_PREFIX=$runner timeout -k 10 "$suite_seconds" \
    ctest --test-dir "$dir/build" --output-on-failure -j"$jobs" --timeout "$test_seconds" \
    --output-junit ctest-junit.xml >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    [ "$status" -eq 124 ] && fail "$arch: the tests took more than $suite_seconds seconds"
    fail "$arch: the tests failed"
  fi
  grep -E "tests passed|Skipped|Not Run" "$log" || true

  # shellcheck disable=SC2086  # the runner's words are split on purpose
  run_example_nights "$dir/example" $runner "$dir/build/tests/zp_bull_dated"
  compare_with_native "$arch" example || fail "$arch: not the same results as the native build"
  if [ "$emulator" = - ]; then
    echo "== $arch: no nights past 2038: faketime's library is the host's"
  else
    # faketime's library, preloaded into qemu, is not one the guest can load.
    # shellcheck disable=SC2086
    run_time_nights "$dir/time" "${runner%% *}" -U LD_PRELOAD ${runner#* } "$dir/build/zp_bull"
    compare_with_native "$arch" time ||
      fail "$arch: not the same results past 2038 as the native build"
  fi
  echo "== $arch: done in $((SECONDS - started)) seconds"
}

architectures=("$@")
[ "${#architectures[@]}" -gt 0 ] || architectures=(armhf s390x)
for arch in "${architectures[@]}"; do
  architecture_of "$arch" >/dev/null ||
    fail "unknown architecture $arch (armhf, s390x, arm64, i386, ppc64el, riscv64, mips64el)"
done

# The test command passes its own native build.
native=$(realpath -m "${ZP_BULL_NATIVE_BUILD:-$root/native/build}")
make_player=$native/make_player_file
echo "== native: building zp_bull, zp_bull_dated and make_player_file"
[ -f "$native/CMakeCache.txt" ] || quietly cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly cmake --build "$native" -j"$jobs" --target zp_bull zp_bull_dated make_player_file
run_example_nights "$root/native/example" "$native/tests/zp_bull_dated"
run_time_nights "$root/native/time" "$native/zp_bull"

for arch in "${architectures[@]}"; do
  check_architecture "$arch"
done
echo "== the same results on: native ${architectures[*]} ($SECONDS seconds)"

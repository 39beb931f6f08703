#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, each with every warning an
# error, and, built for armhf and s390x, under qemu-user. First installs, as
# root with apt-get, whatever scripts/requirements.sh lists and the machine
# lacks.
#
# Each stage prints one line with its outcome and time, then one line per
# reason its tests were skipped for; a failing stage's whole output follows,
# and is kept with every other stage's in build-logs/. VERBOSE=1 shows every
# command's output as it runs instead.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
logs=$PWD/build-logs
verbose=${VERBOSE:-}
mkdir -p "$logs"
started=$SECONDS

source scripts/requirements.sh

# The skips of every GoogleTest JUnit file (ctest --output-junit ctest-junit.xml)
# written during a stage, one line per reason, with GoogleTest's own message.
report_skips() {
  local name=$1 since=$2
  find . -path ./build-logs -prune -o -name ctest-junit.xml -newer "$since" -print0 |
    xargs -0 -r cat | awk -v stage="$name" '
      function decode(s) {
        gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
        gsub(/&apos;/, "'\''", s); gsub(/&amp;/, "\\&", s)
        return s
      }
      /<testcase / { skipped = 0; reading = 0; reason = "" }
      /<skipped/ { skipped = 1 }
      reading && /^\[  SKIPPED \]/ { reading = 0; next }
      reading && NF { reason = reason (reason == "" ? "" : " ") decode($0) }
      skipped && /: Skipped$/ { reading = 1 }
      /<\/testcase>/ && skipped {
        if (reason == "") reason = "no reason given"
        count[reason]++
        skipped = 0
      }
      END {
        for (reason in count)
          printf "%s: %d test%s skipped: %s\n", stage, count[reason],
            count[reason] == 1 ? "" : "s", reason
      }' | sort
}

# One stage of the test command: runs the rest of the arguments, its output
# kept in build-logs/<name>.log, and stops the test command when it fails.
stage() {
  local name=$1 log since status=0 begun=$SECONDS
  shift
  if [ -n "$verbose" ]; then
    "$@"
    return
  fi
  log=$logs/${name// /-}.log
  since=$logs/.${name// /-}.started
  touch "$since"
  # Started apart from the condition below, so that errexit still holds in
  # a shell function run as a stage.
  ("$@") >"$log" 2>&1 &
  wait $! || status=$?
  if [ "$status" -ne 0 ]; then
    printf '%-24s FAILED (status %d) after %d s\n' "$name" "$status" $((SECONDS - begun))
    echo "---- output of $name ($log) ----"
    cat "$log"
    echo "----"
    echo "FAILED: stage \"$name\"; its output is in $log"
    exit "$status"
  fi
  printf '%-24s passed in %d s\n' "$name" $((SECONDS - begun))
  report_skips "$name" "$since"
  rm -f "$since"
}

requirements() {
  check_readme_requirements README.md
  install_requirements test.sh
}

sanitizer_options=(ASAN_OPTIONS=abort_on_error=0:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)

stage "requirements" requirements
# What the list brings is there now: a test that needs one of these fails
# without it instead of skipping.
ZP_BULL_TEST_INSTALLED=$(requirement_packages)
export ZP_BULL_TEST_INSTALLED
stage "configure" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror
stage "build" cmake --build build -j"$jobs"
stage "tests" ctest --test-dir build --output-on-failure -j"$jobs" --output-junit ctest-junit.xml

stage "sanitized configure" cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZP_BULL_SANITIZE=ON -DCMAKE_CXX_FLAGS=-Werror
stage "sanitized build" cmake --build build-sanitize -j"$jobs"
stage "sanitized tests" env "${sanitizer_options[@]}" ctest --test-dir build-sanitize --output-on-failure -j"$jobs" --output-junit ctest-junit.xml

stage "static checks" bash scripts/check_static.sh
stage "fuzzers" bash scripts/run_fuzzers.sh
stage "package" bash scripts/check_package.sh
stage "armhf" env ZP_BULL_NATIVE_BUILD=build bash scripts/check_architectures.sh armhf
stage "s390x" env ZP_BULL_NATIVE_BUILD=build bash scripts/check_architectures.sh s390x

[ -n "$verbose" ] || echo "PASSED: every stage, in $((SECONDS - started)) s"

#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, each with every warning an
# error, and, built for armhf and s390x, under qemu-user. First installs, as
# root with apt-get, whatever scripts/requirements.sh lists and the machine
# lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4

source scripts/requirements.sh
check_readme_requirements README.md
install_requirements test.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZP_BULL_SANITIZE=ON -DCMAKE_CXX_FLAGS=-Werror
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=abort_on_error=0:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

bash scripts/check_static.sh
bash scripts/run_fuzzers.sh
bash scripts/check_package.sh
ZP_BULL_NATIVE_BUILD=build bash scripts/check_architectures.sh armhf s390x

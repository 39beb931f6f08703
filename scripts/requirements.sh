# shellcheck shell=bash
# Sourced by test.sh: what the test command needs, one line each, as the
# Debian package that brings it, what it is, and how to tell it is there.
# README.md's "Requirements" shows the same packages in the same order; the
# check below fails when the two differ.
zp_bull_requirements=(
  "cmake|CMake|have_command cmake"
  "g++|a C++17 compiler|have_command c++ g++"
  "libgtest-dev|GoogleTest|have_googletest"
  "clang|clang++|have_command clang++"
  "libclang-rt-14-dev|libFuzzer and clang's sanitizer runtimes|clang_links_fuzzer"
  "clang-format|clang-format|have_command clang-format-14 clang-format"
  "clang-tidy|clang-tidy|have_command clang-tidy-14 clang-tidy"
  "groff-base|groff|have_command groff"
  "dpkg-dev|dpkg-shlibdeps|have_command dpkg-shlibdeps"
  "file|file, which cpack runs|have_command file"
  "lintian|lintian|have_command lintian"
  "mandoc|mandoc|have_command mandoc"
  "man-db|man, which shows the installed man page|have_command man"
  "strace|strace, which injects faults into test runs|have_command strace"
  "faketime|faketime, which sets the clock of a test run|have_command faketime"
  "devscripts|hardening-check, which checks the packaged program's hardening|have_command hardening-check"
  "python3|Python, whose json module reads the --json view strictly|have_file /usr/bin/python3"
  "systemd|systemd-analyze, which checks the nightly units|have_command systemd-analyze"
  "g++-arm-linux-gnueabihf|the armhf cross compiler|have_command arm-linux-gnueabihf-g++"
  "g++-s390x-linux-gnu|the s390x cross compiler|have_command s390x-linux-gnu-g++"
  "qemu-user|qemu-user, which runs their programs|have_command qemu-arm"
  "googletest|GoogleTest's source, built for each of them|have_file /usr/src/googletest/CMakeLists.txt"
)

have_command() {
  local name
  for name in "$@"; do
    command -v "$name" >/dev/null && return 0
  done
  return 1
}

have_file() {
  [ -f "$1" ]
}

# CMake's FindGTest takes the package's config file or the header and
# libraries in the usual places.
have_googletest() {
  local found
  for found in /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake \
      /usr/local/lib/cmake/GTest/GTestConfig.cmake /usr/local/lib/*/cmake/GTest/GTestConfig.cmake; do
    [ -f "$found" ] && return 0
  done
  for found in /usr/include/gtest/gtest.h /usr/local/include/gtest/gtest.h; do
    [ -f "$found" ] && return 0
  done
  return 1
}

# clang itself does not bring its runtimes; linking an empty fuzz target is
# the one sure test.
clang_links_fuzzer() {
  command -v clang++ >/dev/null || return 1
  local scratch status=0
  scratch=$(mktemp -d)
  printf '%s\n' 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) {' \
    '  return 0;' '}' >"$scratch/probe.cc"
  clang++ -fsanitize=fuzzer,address,undefined -o "$scratch/probe" "$scratch/probe.cc" \
    >/dev/null 2>&1 || status=1
  rm -rf "$scratch"
  return "$status"
}

# The packages of the list, space-separated, in its order.
requirement_packages() {
  local entry
  for entry in "${zp_bull_requirements[@]}"; do
    printf '%s ' "${entry%%|*}"
  done | sed 's/ $//'
}

# Fails when README.md's install line is not the list above.
check_readme_requirements() {
  local readme=$1
  local line
  line="sudo apt-get install $(requirement_packages)"
  grep -qxF "$line" "$readme" && return 0
  echo "README.md's requirements should show this line, as in scripts/requirements.sh:" >&2
  echo "$line" >&2
  return 1
}

# Prints the packages whose check fails, or with "named", each followed by
# what it brings.
missing_packages() {
  local entry package what check
  for entry in "${zp_bull_requirements[@]}"; do
    package=${entry%%|*}
    what=${entry#*|}
    what=${what%|*}
    check=${entry##*|}
    if ! $check; then
      if [ "${1:-}" = named ]; then
        printf '%s (%s), ' "$package" "$what"
      else
        printf '%s ' "$package"
      fi
    fi
  done | sed 's/,\? $//'
}

# Installs what is missing when run as root with apt-get; otherwise stops
# with the command that would.
install_requirements() {
  local who=$1 missing log
  missing=$(missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "$who: missing $(missing_packages named); install with: sudo apt-get install $missing" >&2
    exit 1
  fi
  echo "$who: installing $missing"
  log=$(mktemp)
  # $missing is a list of package names, split on purpose.
  # shellcheck disable=SC2086
  if ! { apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=300 $missing; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    echo "$who: apt-get could not install $missing" >&2
    exit 1
  fi
  rm -f "$log"
  missing=$(missing_packages)
  if [ -n "$missing" ]; then
    echo "$who: still missing after apt-get install: $missing" >&2
    exit 1
  fi
}

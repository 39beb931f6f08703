#!/usr/bin/env bash
# Checks the nightly script and units as `cmake --install` of a build lays
# them out: the script parses and is the one the manual page shows; each
# service runs the script of the prefix installed to; systemd-analyze finds
# nothing to say about the units, nor about an instance with README's
# drop-in, and rates the single-game example and an instance of the template
# safe; and, given the program to trace (a zp_bull, or the test
# build's dated one), every system call of a purge night, a daily night, a
# --restore and a failed night, the script's shell included, is one the
# service's filter allows.
#   bash scripts/check_nightly_units.sh BUILD [PROGRAM]
#
# It installs into a scratch prefix, and changes only the example's User=
# to the current user, because the BBS's user is the operator's, not this
# machine's, and its absence would be all systemd-analyze reported.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: check_nightly_units.sh BUILD [PROGRAM]}
program=${2:-}

fail() {
  echo "check_nightly_units: $*" >&2
  exit 1
}

sh -n examples/zarko-nightly || fail "examples/zarko-nightly does not parse"
# zp_bull(1) shows the script in full, in roff; the two must not drift apart.
diff <(awk '/^#!\/bin\/sh$/ { shown = 1 } /^\.EE$/ { shown = 0 } shown' man/zp_bull.1 |
  sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' -e 's/\\e/\\/g') examples/zarko-nightly >/dev/null ||
  fail "the nightly script in man/zp_bull.1 differs from examples/zarko-nightly"
# README's drop-in for an instance, from its [Service] line to the end of
# its block, checked below with the instance it changes.
dropin=$(awk '/^\[Service\]$/ { shown = 1 } /^```$/ { shown = 0 } shown' README.md)
[ "$(grep -c '^\[Service\]$' <<<"$dropin")" -eq 1 ] ||
  fail "README should show one drop-in, from a [Service] line to the end of its block"
command -v systemd-analyze >/dev/null ||
  fail "systemd-analyze is not installed; scripts/test.sh installs it (package systemd)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
script="$prefix/sbin/zarko-nightly"
template="$prefix/lib/systemd/system/zarko-nightly@"
example="$prefix/share/doc/zp-bull/examples/zarko-nightly"
cmp -s examples/zarko-nightly "$script" ||
  fail "the installed $script is not examples/zarko-nightly"
# Each service as checked in, but for the script it runs: the one installed.
for service in "$template.service" "$example.service"; do
  sed "s|^ExecStart=/usr/local/sbin/zarko-nightly |ExecStart=$script |" \
    "examples/${service##*/}" | cmp -s - "$service" ||
    fail "$service is not examples/${service##*/} running $script:"$'\n'"$(grep ExecStart= "$service")"
done

mkdir "$scratch/units"
instance=zarko-nightly@bbs-doors-zarko
cp "$template.service" "$scratch/units/$instance.service"
cp "$template.timer" "$scratch/units/$instance.timer"
cp "$example.timer" "$scratch/units/"
sed "s|^User=bbs\$|User=$(id -un)|" "$example.service" >"$scratch/units/zarko-nightly.service"
[ "$(diff "$example.service" "$scratch/units/zarko-nightly.service" | grep -c '^>')" -eq 1 ] ||
  fail "$example.service no longer has the User=bbs line this check changes"

# The instance again, in a folder of its own, with README's drop-in: its
# script the one installed here, its User= the current user, as above.
mkdir -p "$scratch/dropin/$instance.service.d"
cp "$scratch/units/$instance.service" "$scratch/units/$instance.timer" "$scratch/dropin/"
sed -e "s|^User=bbs\$|User=$(id -un)|" -e "s|^ExecStart=/usr/sbin/zarko-nightly |ExecStart=$script |" \
  <<<"$dropin" >"$scratch/dropin/$instance.service.d/readme.conf"

# The man page is checked on its own and need not be installed here.
for unit in units/zarko-nightly "units/$instance" "dropin/$instance"; do
  status=0
  report=$(systemd-analyze verify --man=no "$scratch/$unit.service" "$scratch/$unit.timer" 2>&1) ||
    status=$?
  [ "$status" -eq 0 ] && [ -z "$report" ] ||
    fail "systemd-analyze verify (status $status) on $unit:"$'\n'"$report"
done
# The example as installed, with User=bbs, and the template's instance with
# no drop-in, which runs as root.
for file in "$example.service" "$scratch/units/$instance.service"; do
  report=$(systemd-analyze security --offline=yes --threshold=20 "$file" 2>&1) ||
    fail "systemd-analyze security rates $file above 2.0:"$'\n'"$report"
done
echo "the nightly script parses, its systemd units verify and rate safe"

[ -n "$program" ] || exit 0
if [ -n "${ZP_BULL_TEST_COMMAND_PREFIX:-}" ]; then
  echo "the system call filter is not checked: strace would trace ZP_BULL_TEST_COMMAND_PREFIX"
  exit 0
fi
if [ -n "${ZP_BULL_SANITIZED:-}" ]; then
  echo "the system call filter is not checked: the sanitizers make calls of their own"
  exit 0
fi
command -v strace >/dev/null || fail "strace is not installed; scripts/test.sh installs it"

# What the filter allows, by systemd's rule: the first line without ~
# allows what it names and nothing else; each ~ line then takes away.
syscall_groups=$(systemd-analyze syscall-filter 2>/dev/null)
expand() {
  local name=$1
  if [ "${name#@}" = "$name" ]; then
    echo "$name"
    return
  fi
  local entry
  awk -v group="$name" '
    /^@/ { inside = ($1 == group); next }
    inside && NF && $1 !~ /^#/ { print $1 }' <<<"$syscall_groups" |
    while read -r entry; do expand "$entry"; done
}
declare -A allowed=()
while IFS= read -r line; do
  value=${line#SystemCallFilter=}
  remove=no
  if [ "${value#\~}" != "$value" ]; then
    remove=yes
    value=${value#\~}
  fi
  for name in $value; do
    while read -r call; do
      if [ "$remove" = yes ]; then
        unset "allowed[$call]"
      else
        allowed[$call]=1
      fi
    done < <(expand "$name")
  done
done < <(grep '^SystemCallFilter=' "$template.service")
[ "${#allowed[@]}" -gt 0 ] || fail "the service allows no system call"

# A game of another account when run as root, so that the trace also holds
# the calls that take its identity.
game="$scratch/game"
mkdir "$scratch/bin" "$game"
cp "$program" "$scratch/bin/zp_bull"
chmod 755 "$scratch/bin" "$scratch/bin/zp_bull"
sed -i "s|^PATH=/usr/local/bin:|PATH=$scratch/bin:/usr/local/bin:|" "$script"
printf 'Zarko Plim\r\nThe Test BBS\r\nSysop\r\nC:\\BBS\r\n38400\r\nANSI\r\nzp_bull.ans\r\nzp_bull.txt\r\n' \
  >"$game/zarko.cfg"
# A 40-byte player record: the name in 34 bytes, then the month, a field
# the program keeps and the score, each in two bytes, low byte first.
record() {
  printf '%s' "$1"
  head -c $((34 - ${#1})) /dev/zero
  printf "\\$(printf %03o "$2")\\0\\0\\0\\$(printf %03o "$3")\\0"
}
{ record bob 4 50; record ann 5 120; } >"$game/player.dat"
[ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$game"
export ZP_BULL_TEST_DATE=2024-05-15
trace() {
  local name=$1
  shift
  strace -f -qq -o "$scratch/$name.trace" "$@" >/dev/null 2>&1 || true
}
(cd "$scratch" && trace purge sh "$script" "$game" zarko.cfg)
[ -f "$game/player.old" ] || fail "the traced purge night did not purge"
(cd "$scratch" && trace daily sh "$script" "$game" zarko.cfg)
(cd "$game" && trace restore "$scratch/bin/zp_bull" --restore)
(cd "$scratch" && trace failed sh "$script" "$game" missing.cfg)
traced=$(cat "$scratch"/*.trace | sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' | sort -u)
# A trace read as no calls at all would let every filter pass.
grep -qx openat <<<"$traced" || fail "no openat among the traced nights' calls: the trace was not read"
refused=$(while read -r call; do [ -n "${allowed[$call]:-}" ] || echo "$call"; done <<<"$traced")
[ -z "$refused" ] ||
  fail "the service's SystemCallFilter= refuses calls a night makes:"$'\n'"$refused"
echo "the service's system call filter allows every call of four traced nights"

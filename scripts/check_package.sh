#!/usr/bin/env bash
# Builds the Debian package in build-package and checks what an operator gets:
# the package holds the program, the nightly script in /usr/sbin, the template
# units in /usr/lib/systemd/system, both man pages, the licence, the changelog
# and the single-game examples, and nothing else, all of one version, every
# time in it the changelog's; lintian, even pedantic, has nothing to say; the
# packaged program runs and holds none of the test build's stop points;
# hardening-check finds Debian's hardening in it; the
# man pages format without warnings under groff and mandoc, within 80
# columns; a purge removes the links of enabled instances and no other;
# `cmake --install` to /usr and to /usr/local from the one build lays out the
# same files, each service naming the script of its prefix; a version that
# the changelog does not open with is refused; a git checkout and a `git
# archive` export of HEAD, built in two other folders, pack to the same
# bytes; the Depends: worked out without dpkg-shlibdeps is the one it gives;
# and the installed units check out.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
build="build-package"

fail() {
  echo "check_package: $*" >&2
  exit 1
}

# groff, lintian and mandoc, among others, from the one list of what the
# checks need; run alone, this script installs them as the test command does.
source scripts/requirements.sh
install_requirements check_package.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
version=$(sed -n 's/^project(zp_bull VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_name="zp-bull_${version}_$(dpkg --print-architecture).deb"
package="$build/$package_name"
rm -f "$package"
# A time the shell holds must not reach the package: its times are the
# changelog's.
cpack_output=$(cd "$build" && SOURCE_DATE_EPOCH=1 cpack -G DEB 2>&1) ||
  fail "cpack failed:"$'\n'"$cpack_output"
[ -f "$package" ] || fail "cpack made no $package"
echo "== $package"

# The listing's last field is the path; directories end in "/".
listing=$(dpkg-deb -c "$package")
files=$(awk '{ print $NF }' <<<"$listing" | grep -v '/$' | LC_ALL=C sort)
expected_files="./usr/bin/zp_bull
./usr/lib/systemd/system/zarko-nightly@.service
./usr/lib/systemd/system/zarko-nightly@.timer
./usr/sbin/zarko-nightly
./usr/share/doc/zp-bull/changelog.gz
./usr/share/doc/zp-bull/copyright
./usr/share/doc/zp-bull/examples/players.txt
./usr/share/doc/zp-bull/examples/zarko-nightly.service
./usr/share/doc/zp-bull/examples/zarko-nightly.timer
./usr/share/doc/zp-bull/examples/zarko.cfg
./usr/share/man/man1/zp_bull.1.gz
./usr/share/man/man8/zarko-nightly.8.gz"
[ "$files" = "$expected_files" ] ||
  fail "the package should hold:"$'\n'"$expected_files"$'\n'"it holds:"$'\n'"$files"
for program in ./usr/bin/zp_bull ./usr/sbin/zarko-nightly; do
  grep -Eq "^-rwxr-xr-x root/root .* ${program//./\\.}\$" <<<"$listing" ||
    fail "$program is not an executable owned by root:"$'\n'"$listing"
done
for field in Package:zp-bull Version:"$version" Section:utils; do
  value=$(dpkg-deb -f "$package" "${field%%:*}")
  [ "$value" = "${field#*:}" ] || fail "${field%%:*} is '$value', not '${field#*:}'"
done
[ -n "$(dpkg-deb -f "$package" Maintainer)" ] || fail "the package has no maintainer"
# Read whole first: grep -q stops at its match, and under pipefail the
# writer's broken pipe would fail the check at random.
info=$(dpkg-deb -I "$package")
for script in postinst postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh\$" <<<"$info" ||
    fail "the package has no executable $script:"$'\n'"$info"
done

# Every member of both archives bears the newest changelog entry's time, as
# dpkg reads it.
stamp=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
expected_time=$(TZ=UTC0 date -d "@$stamp" '+%Y-%m-%d %H:%M:%S')
for part in --fsys-tarfile --ctrl-tarfile; do
  times=$(dpkg-deb "$part" "$package" | TZ=UTC0 tar -tv --full-time | awk '{ print $4, $5 }' |
    sort -u)
  [ "$times" = "$expected_time" ] ||
    fail "dpkg-deb $part: times other than the changelog's $expected_time:"$'\n'"$times"
done
echo "the package holds the program, the nightly script and units and the man pages," \
  "dated $expected_time"

# Every tag fails, down to info and pedantic. lintian says it runs as root,
# as it does here in CI.
tags=$(lintian -I --pedantic "$package" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true)
[ -z "$tags" ] || fail "lintian -I --pedantic has something to say about the package:"$'\n'"$tags"
echo "lintian -I --pedantic has nothing to say"

dpkg-deb -x "$package" "$scratch/root"
program="$scratch/root/usr/bin/zp_bull"

# Of what hardening-check looks for, these five are what Debian 12's own
# toolchain gives; stack clash and control flow it does not yet.
hardening=$(hardening-check "$program" 2>&1 || true)
for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"; do
  grep -q "^ $feature: yes" <<<"$hardening" ||
    fail "hardening-check does not find $feature:"$'\n'"$hardening"
done
echo "hardening-check: PIE, stack protector, fortify, RELRO and immediate binding"

changelog_version=$(gzip -dc "$scratch/root/usr/share/doc/zp-bull/changelog.gz" |
  dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is $changelog_version, the package $version"

# Asked for its version in a directory without a file of that name.
version_output=$(cd "$scratch" && "$program" --version 2>&1 </dev/null) ||
  fail "--version failed: $version_output"
[ "$version_output" = "zp_bull $version" ] ||
  fail "--version says '$version_output', not 'zp_bull $version'"

# Without an argument: the banner on the console, the message, status 1.
status=0
"$program" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
[ "$status" -eq 1 ] || fail "without an argument the status is $status, not 1"
grep -q 'I need the Zarko Plim Config file name on the command line' "$scratch/out" ||
  fail "without an argument the message is missing"
grep -q "version: $version\$" "$scratch/err" ||
  fail "the banner shows no version $version"

# On a tiny game directory: one player of this month, an ANSI bulletin and a
# plain copy.
game="$scratch/game"
mkdir "$game"
printf '1\r\n2\r\n3\r\n4\r\n5\r\nansi\r\nscores.ans\r\nscores.txt\r\n' >"$game/game.cfg"
month=$(date +%-m)
{
  # One 40-byte record: the name in 34 bytes, the month, two bytes the game
  # keeps, the score 1337; all little-endian.
  printf 'Packaged Player'
  head -c 19 /dev/zero
  printf '%b' "\\0$(printf %o "$month")\\00\\00\\00\\071\\005"
} >"$game/player.dat"
status=0
(cd "$game" && "$program" game.cfg >"$scratch/out" 2>"$scratch/err" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "on a game directory the status is $status, not 0: $(cat "$scratch/out")"
for file in scores.ans scores.txt zp_bull.dat player.dat; do
  [ -f "$game/$file" ] || fail "the run wrote no $file"
done
[ "$(stat -c %s "$game/zp_bull.dat")" -eq 32 ] || fail "zp_bull.dat is not 32 bytes"
# Unless the month turned during the run, the player is this month's best.
if [ "$(date +%-m)" = "$month" ]; then
  grep -q 'Packaged Player.* 1337'$'\r''$' "$game/scores.txt" ||
    fail "the plain bulletin does not list the player:"$'\n'"$(cat "$game/scores.txt")"
fi
echo "the packaged program runs"

# The test build's stop points stay out of the program: no name the sources
# give reach_step is among its strings.
steps=$({ grep -rhoE --include='*.cc' 'reach_step\("[^"]+"\)' driver files scores bulletins console ||
  true; } | sed -E 's/^reach_step\("(.*)"\)$/\1/' | LC_ALL=C sort -u)
[ -n "$steps" ] || fail "no reach_step call found in the sources"
held=$(strings -a "$program" | grep -xF "$steps" || true)
[ -z "$held" ] || fail "the packaged program holds steps of the test build:"$'\n'"$held"
echo "the packaged program holds none of the test build's $(wc -l <<<"$steps") steps"

# The man pages as packaged, formatted with every warning on.
# Each under its own name, which mandoc holds against the section.
for page in man1/zp_bull.1 man8/zarko-nightly.8; do
  formatted="$scratch/${page#*/}"
  gzip -dc "$scratch/root/usr/share/man/$page.gz" >"$formatted"
  head -n 1 "$formatted" | grep -qF "\"zp_bull $version\"" ||
    fail "$page is not of version $version: $(head -n 1 "$formatted")"
  warnings=$(groff -ww -z -man "$formatted" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page:"$'\n'"$warnings"
  warnings=$(mandoc -Tlint -W warning "$formatted" 2>&1 || true)
  [ -z "$warnings" ] || fail "mandoc warns about $page:"$'\n'"$warnings"
  # As man shows the installed page in an 80-column terminal, where troff
  # also says when a line cannot be fitted.
  widest=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$formatted" 2>"$scratch/man-warnings" |
    awk '{ if (length > widest) widest = length } END { print widest + 0 }')
  [ "$widest" -le 80 ] || fail "$page has a line of $widest columns at MANWIDTH=80"
  [ ! -s "$scratch/man-warnings" ] ||
    fail "man warns about $page at MANWIDTH=80:"$'\n'"$(cat "$scratch/man-warnings")"
done
echo "the man pages format cleanly, within 80 columns"

# A purge in a root of its own (dpkg --root gives the maintainer scripts
# DPKG_ROOT): the links of enabled instances to the removed template go, by
# either of the paths systemctl may give it; a link to the sysop's own copy,
# and another unit's, stay.
dpkg-deb -e "$package" "$scratch/control"
purged="$scratch/purged"
wants="$purged/etc/systemd/system/timers.target.wants"
mkdir -p "$wants"
ln -s /lib/systemd/system/zarko-nightly@.timer "$wants/zarko-nightly@bbs-doors-zarko.timer"
ln -s /usr/lib/systemd/system/zarko-nightly@.timer "$wants/zarko-nightly@srv-zarko.timer"
ln -s /etc/systemd/system/zarko-nightly@.timer "$wants/zarko-nightly@bbs-doors-other.timer"
ln -s /usr/lib/systemd/system/apt-daily.timer "$wants/apt-daily.timer"
DPKG_ROOT=$purged sh "$scratch/control/postrm" remove || fail "postrm remove failed"
[ -L "$wants/zarko-nightly@bbs-doors-zarko.timer" ] && [ -L "$wants/zarko-nightly@srv-zarko.timer" ] ||
  fail "postrm remove removed an enable link"
DPKG_ROOT=$purged sh "$scratch/control/postrm" purge || fail "postrm purge failed"
left=$(cd "$wants" && ls)
[ "$left" = "apt-daily.timer"$'\n'"zarko-nightly@bbs-doors-other.timer" ] ||
  fail "after postrm purge, timers.target.wants holds:"$'\n'"$left"
DPKG_ROOT=$purged sh "$scratch/control/postinst" configure || fail "postinst configure failed"
echo "postrm purge removes the links of enabled instances and leaves the others"

# One build folder, two prefixes: every file at its place under each, and
# each service naming the script of its own prefix.
for prefix in /usr /usr/local; do
  root="$scratch/install$prefix"
  DESTDIR="$scratch/install" cmake --install "$build" --prefix "$prefix" >/dev/null
  [ -x "$root/bin/zp_bull" ] || fail "cmake --install --prefix $prefix put no bin/zp_bull"
  [ -x "$root/sbin/zarko-nightly" ] ||
    fail "cmake --install --prefix $prefix put no sbin/zarko-nightly"
  for file in share/man/man1/zp_bull.1 share/man/man8/zarko-nightly.8 \
    lib/systemd/system/zarko-nightly@.service lib/systemd/system/zarko-nightly@.timer \
    share/doc/zp-bull/copyright share/doc/zp-bull/changelog \
    share/doc/zp-bull/examples/zarko-nightly.service \
    share/doc/zp-bull/examples/zarko-nightly.timer \
    share/doc/zp-bull/examples/zarko.cfg share/doc/zp-bull/examples/players.txt; do
    [ -f "$root/$file" ] || fail "cmake --install --prefix $prefix put no $file"
  done
  for service in lib/systemd/system/zarko-nightly@.service \
    share/doc/zp-bull/examples/zarko-nightly.service; do
    commands=$(grep '^ExecStart=' "$root/$service")
    case $commands in
      "ExecStart=$prefix/sbin/zarko-nightly "*) [ "$(wc -l <<<"$commands")" -eq 1 ] ;;
      *) false ;;
    esac || fail "under --prefix $prefix, $service runs:"$'\n'"$commands"
  done
done
echo "cmake --install to /usr and /usr/local from one build: each service runs its prefix's script"

# A version the changelog does not open with is refused when CMake reads it.
bumped="$scratch/bumped"
mkdir "$bumped"
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$bumped"
sed -i "1s/^zp-bull ($version)/zp-bull ($version.1)/" "$bumped/packaging/changelog"
status=0
configure_output=$(cmake -S "$bumped" -B "$bumped/build" -DBUILD_TESTING=OFF 2>&1) || status=$?
[ "$status" -ne 0 ] && grep -qF "newest entry is $version.1, the project's version $version" \
  <<<"$configure_output" ||
  fail "a changelog opening with $version.1 did not stop CMake:"$'\n'"$configure_output"
echo "a changelog whose newest entry is not $version stops CMake"

# HEAD as a git checkout and as an export without .git, each built in a
# folder of its own, a while apart: byte-identical packages show that no
# folder name, no time of the build and nothing of git gets into it
# (diffoscope shows where two differ).
if commit=$(git rev-parse --verify -q HEAD); then
  checkout="$scratch/checkout/zp_bull"
  exported="$scratch/exported/zp-bull-$version"
  git clone -q --no-checkout . "$checkout"
  git -C "$checkout" checkout -q --detach "$commit"
  mkdir -p "$exported"
  git archive "$commit" | tar -xf - -C "$exported"
  for tree in "$checkout" "$exported"; do
    cmake -S "$tree" -B "$tree/$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree/$build" -j"$jobs" >/dev/null
    cpack_output=$(cd "$tree/$build" && cpack -G DEB 2>&1) ||
      fail "cpack failed in $tree:"$'\n'"$cpack_output"
  done
  cmp "$checkout/$build/$package_name" "$exported/$build/$package_name" ||
    fail "the packages of a checkout and an export of $commit differ"
  echo "a git checkout and a git archive export of $(git rev-parse --short "$commit")" \
    "pack to the same bytes"

  # The same package without dpkg-shlibdeps: its Depends: is the one
  # dpkg-shlibdeps gave.
  shlibdeps=$(dpkg-deb -f "$exported/$build/$package_name" Depends)
  cmake -S "$exported" -B "$exported/$build" -DZP_BULL_DPKG_SHLIBDEPS= >/dev/null
  grep -q CPACK_DEBIAN_PACKAGE_SHLIBDEPS "$exported/$build/CPackConfig.cmake" &&
    fail "an empty ZP_BULL_DPKG_SHLIBDEPS still runs dpkg-shlibdeps"
  cpack_output=$(cd "$exported/$build" && cpack -G DEB 2>&1) ||
    fail "cpack without dpkg-shlibdeps failed:"$'\n'"$cpack_output"
  fallback=$(dpkg-deb -f "$exported/$build/$package_name" Depends)
  [ "$fallback" = "$shlibdeps" ] ||
    fail "without dpkg-shlibdeps Depends: is '$fallback', dpkg-shlibdeps says '$shlibdeps'"
  echo "without dpkg-shlibdeps, Depends: is dpkg-shlibdeps' own: $fallback"
else
  echo "not a git checkout: the checkout and the export are not compared"
fi

bash scripts/check_nightly_units.sh "$build"

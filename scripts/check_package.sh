#!/usr/bin/env bash
# Builds the Debian package in build-package and checks what an operator gets:
# the package holds the program, its man page, its licence, its changelog and
# the nightly examples and nothing else, all of one version; lintian finds no
# error or warning in it; the packaged program runs, and holds none of the
# test build's stop points; the man page formats without warnings under groff
# and mandoc; `cmake --install` lays out the same files; and the nightly
# examples check out. Lintian, even pedantic, has
# nothing to say; hardening-check finds Debian's hardening in the program;
# the installed man page fits 80 columns; and the same sources built again in
# another folder, later, pack to the same bytes.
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
package="$build/zp-bull_${version}_$(dpkg --print-architecture).deb"
rm -f "$package"
# The package's times are the last commit's, so that a build of it anywhere
# packs to the same bytes.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
cpack_output=$(cd "$build" && cpack -G DEB 2>&1) || fail "cpack failed:"$'\n'"$cpack_output"
[ -f "$package" ] || fail "cpack made no $package"
echo "== $package"

# The listing's last field is the path; directories end in "/".
listing=$(dpkg-deb -c "$package")
files=$(awk '{ print $NF }' <<<"$listing" | grep -v '/$' | LC_ALL=C sort)
expected_files="./usr/bin/zp_bull
./usr/share/doc/zp-bull/changelog.gz
./usr/share/doc/zp-bull/copyright
./usr/share/doc/zp-bull/examples/players.txt
./usr/share/doc/zp-bull/examples/zarko-nightly
./usr/share/doc/zp-bull/examples/zarko-nightly.service
./usr/share/doc/zp-bull/examples/zarko-nightly.timer
./usr/share/doc/zp-bull/examples/zarko-nightly@.service
./usr/share/doc/zp-bull/examples/zarko-nightly@.timer
./usr/share/doc/zp-bull/examples/zarko.cfg
./usr/share/man/man1/zp_bull.1.gz"
[ "$files" = "$expected_files" ] ||
  fail "the package should hold:"$'\n'"$expected_files"$'\n'"it holds:"$'\n'"$files"
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/zp_bull$' <<<"$listing" ||
  fail "./usr/bin/zp_bull is not an executable owned by root:"$'\n'"$listing"
for field in Package:zp-bull Version:"$version" Section:utils; do
  value=$(dpkg-deb -f "$package" "${field%%:*}")
  [ "$value" = "${field#*:}" ] || fail "${field%%:*} is '$value', not '${field#*:}'"
done
[ -n "$(dpkg-deb -f "$package" Maintainer)" ] || fail "the package has no maintainer"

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

# The man page as packaged, formatted with every warning on.
page="$scratch/root/usr/share/man/man1/zp_bull.1"
if [ -f "$page.gz" ]; then
  gzip -dc "$page.gz" >"$scratch/zp_bull.1"
  page="$scratch/zp_bull.1"
fi
head -n 1 "$page" | grep -qF "\"zp_bull $version\"" ||
  fail "the man page is not of version $version: $(head -n 1 "$page")"
warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the man page:"$'\n'"$warnings"
warnings=$(mandoc -Tlint -W warning "$page" 2>&1 || true)
[ -z "$warnings" ] || fail "mandoc warns about the man page:"$'\n'"$warnings"
# As man shows the installed page in an 80-column terminal.
widest=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null |
  awk '{ if (length > widest) widest = length } END { print widest + 0 }')
[ "$widest" -le 80 ] || fail "the man page has a line of $widest columns at MANWIDTH=80"
echo "the man page formats cleanly, within 80 columns"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/zp_bull" ] || fail "cmake --install put no bin/zp_bull"
[ -f "$scratch/prefix/share/man/man1/zp_bull.1" ] ||
  fail "cmake --install put no share/man/man1/zp_bull.1"
for file in copyright changelog examples/zarko-nightly examples/zarko-nightly.service \
  examples/zarko-nightly.timer examples/zarko-nightly@.service examples/zarko-nightly@.timer \
  examples/zarko.cfg examples/players.txt; do
  [ -f "$scratch/prefix/share/doc/zp-bull/$file" ] ||
    fail "cmake --install put no share/doc/zp-bull/$file"
done
echo "cmake --install lays out bin/zp_bull, share/man/man1/zp_bull.1 and share/doc/zp-bull"

# The same sources again, in another folder, a second later at least: a
# byte-identical package shows that no folder name and no time of the build
# gets into it (diffoscope shows where two differ).
again="$scratch/again/zp_bull"
mkdir -p "$again"
# The files of the working tree that git keeps or would keep.
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$again"
sleep 1
cmake -S "$again" -B "$again/$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$again/$build" -j"$jobs" >/dev/null
cpack_output=$(cd "$again/$build" && cpack -G DEB 2>&1) ||
  fail "cpack failed in $again:"$'\n'"$cpack_output"
cmp "$package" "$again/$package" ||
  fail "the package built again in another folder differs from $package"
echo "built again in another folder, the package is byte for byte the same"

bash scripts/check_nightly_units.sh

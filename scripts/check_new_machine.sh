#!/usr/bin/env bash
# Tries the Quick start as a new user would: a minimal Debian 12 made by
# debootstrap, with only git, cmake and g++ installed, a fresh clone of this
# repository's HEAD (committed work only), and README's two commands run there
# in turn, each timed. Then README's sysop steps, its shell blocks as they
# stand: the package built and installed, a game set up at /bbs/doors/zarko
# for the account bbs, the dry run, the cron line's command as that account,
# and --restore. Needs root and downloads a whole system, so the test command
# does not run it.
#   bash scripts/check_new_machine.sh [DIR]
# DIR (default /tmp/zp_bull-new-machine) must not exist; it is deleted at the
# end unless ZP_BULL_KEEP_CHROOT=1. ZP_BULL_MIRROR names the Debian mirror
# (default: the one apt uses here); ZP_BULL_CORES=N runs both commands on N
# cores, as on a small CI machine; CI, when set, is passed on.
# ZP_BULL_NO_TEST_COMMAND=1 leaves out `bash scripts/test.sh`, to try the
# rest in minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
suite=bookworm

fail() {
  echo "check_new_machine: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "debootstrap and chroot need root"
dir=$(realpath -m "${1:-/tmp/zp_bull-new-machine}")
case "$dir" in
  / | /tmp | /work | /root | /usr* | /etc* | /var | /home) fail "will not make a system in $dir" ;;
esac
[ -e "$dir" ] && fail "$dir exists; remove it or name another folder"
git -C "$repository" rev-parse --verify -q HEAD >/dev/null || fail "$repository has no commit"

if ! command -v debootstrap >/dev/null; then
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
fi
mirror=${ZP_BULL_MIRROR:-$(apt-cache policy | awk -v main="$suite/main" '$3 == main { print $2; exit }')}
mirror=${mirror:-http://deb.debian.org/debian}

mounted=()
log=$(mktemp)
cleanup() {
  local index
  for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
    umount "${mounted[index]}" 2>/dev/null || umount -l "${mounted[index]}" || true
  done
  # Never delete through a mount that is still there (the host's /dev, say).
  if findmnt -rn -o TARGET | grep "^$dir/" >/dev/null; then
    echo "check_new_machine: $dir still has mounts; left in place" >&2
  elif [ "${ZP_BULL_KEEP_CHROOT:-}" = 1 ]; then
    echo "check_new_machine: kept $dir"
  else
    rm -rf --one-file-system "$dir"
  fi
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() {
  echo "== $*"
}

# Runs a command quietly, showing its output only when it fails.
quietly() {
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "failed: $*"
  fi
}

mount_in() {
  local target=$dir$1
  shift
  mount "$@" "$target"
  mounted+=("$target")
}

step "debootstrap --variant=minbase $suite $dir $mirror"
quietly debootstrap --variant=minbase "$suite" "$dir" "$mirror"
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777 tmpfs

# The new user's shell: a clean environment, no terminal input.
in_chroot() {
  local limit=()
  if [ -n "${ZP_BULL_CORES:-}" ]; then
    limit=(taskset -c "0-$((ZP_BULL_CORES - 1))")
  fi
  "${limit[@]}" chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${CI:+CI="$CI"} \
    bash -c "$1" </dev/null
}

step "apt-get install git cmake g++"
quietly in_chroot "apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y git cmake g++"

step "git clone of $(git -C "$repository" rev-parse --short HEAD)"
mkdir -p "$dir/srv"
git init -q --bare "$dir/srv/zp_bull.git"
git -C "$repository" push -q "$dir/srv/zp_bull.git" HEAD:refs/heads/main
git -C "$dir/srv/zp_bull.git" symbolic-ref HEAD refs/heads/main
quietly in_chroot "git clone /srv/zp_bull.git /root/zp_bull"

commands=("bash scripts/demo.sh" "bash scripts/test.sh")
[ "${ZP_BULL_NO_TEST_COMMAND:-}" = 1 ] && commands=("bash scripts/demo.sh")
summary=()
failed=0
for command in "${commands[@]}"; do
  step "$command"
  start=$(date +%s)
  status=0
  in_chroot "cd /root/zp_bull && $command" || status=$?
  seconds=$(($(date +%s) - start))
  if [ "$status" -eq 0 ]; then
    result="passed"
  else
    result="FAILED (status $status)"
    failed=1
  fi
  summary+=("$command: $result in $((seconds / 60)) min $((seconds % 60)) s")
done

# README's shell blocks from "Installing" to "When something looks wrong",
# each one a script run from the clone, but those that need a running
# systemd; and the command of its cron line, as the line's user.
readme_blocks() {
  awk -v dir="$1" '
    /^## Installing$/ { inside = 1 }
    /^## When something looks wrong$/ { inside = 0 }
    inside && /^```sh$/ { block++; name = sprintf("%s/%02d.sh", dir, block); next }
    name && /^```$/ { close(name); name = ""; next }
    name { print > name }' README.md
  grep -l 'systemctl' "$1"/*.sh | xargs -r rm
}

if [ "$failed" -eq 0 ]; then
  step "README's sysop steps"
  blocks="$dir/root/readme-blocks"
  mkdir "$blocks"
  readme_blocks "$blocks"
  cron=$(grep -E '^5 0 \* \* \*  [a-z]+  /' README.md) || fail "README shows no cron line"
  read -r _ _ _ _ _ cron_user cron_command <<<"$cron"
  # The game README sets up: the example's, with this month's players and
  # its bulletins in /bbs/text.
  prepare="DEBIAN_FRONTEND=noninteractive apt-get install -y sudo file >/dev/null &&
    useradd --user-group --no-create-home --shell /usr/sbin/nologin bbs &&
    mkdir -p /bbs/doors && cp -r /root/zp_bull/examples/game /bbs/doors/zarko &&
    /root/zp_bull/build-demo/make_player_file \$(date +%-m) \
      </bbs/doors/zarko/players.txt >/bbs/doors/zarko/player.dat &&
    rm /bbs/doors/zarko/players.txt &&
    sed -i -e '6s|.*|ANSI\r|' -e '7s|.*|/bbs/text/zarko.ans\r|' -e '8s|.*|/bbs/text/zarko.txt\r|' \
      /bbs/doors/zarko/zarko.cfg"
  status=0
  in_chroot "$prepare" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$log" >&2; fail "could not lay out the game README sets up"; }
  for block in "$blocks"/*.sh; do
    echo "-- $(head -n 1 "$block")"
    status=0
    output=$(in_chroot "cd /root/zp_bull && bash -e /root/readme-blocks/${block##*/}" 2>&1) ||
      status=$?
    if [ "$status" -ne 0 ]; then
      printf '%s\n' "$output" >&2
      fail "README's block $(basename "$block") failed (status $status)"
    fi
    case $(head -n 1 "$block") in
      *--dry-run*)
        grep -qxF 'Kind: ANSI and a plain copy (line 6 reads "ANSI")' <<<"$output" ||
          fail "the dry run did not read line 6 as README shows:"$'\n'"$output" ;;
    esac
  done
  echo "-- $cron_command, as $cron_user"
  status=0
  output=$(in_chroot "runuser -u $cron_user -- $cron_command" 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$output" ] ||
    fail "the cron line's command said (status $status):"$'\n'"$output"
  # Its owner by the new system's names, which this one lacks.
  for bulletin in zarko.ans zarko.txt; do
    [ "$(in_chroot "stat -c %U /bbs/text/$bulletin" 2>/dev/null)" = bbs ] ||
      fail "the night left no /bbs/text/$bulletin of bbs's"
  done
  summary+=("README's sysop steps: passed")
fi

step "on ${ZP_BULL_CORES:-$(nproc)} cores"
printf '%s\n' "${summary[@]}"
exit "$failed"

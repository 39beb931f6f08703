#!/usr/bin/env bash
# Checks the nightly examples: the script parses and is the one README shows,
# and systemd-analyze, where there is one, finds nothing to say about the
# service and the timer. It verifies copies that run the script from a
# scratch folder as the current user, because the BBS's user and
# /usr/local/sbin/zarko-nightly are the operator's, not this machine's, and
# their absence would be all it reported.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_nightly_units: $*" >&2
  exit 1
}

sh -n examples/zarko-nightly || fail "examples/zarko-nightly does not parse"
# README shows the script in full; the two must not drift apart.
diff <(sed -n '/^#!\/bin\/sh$/,/^fi$/p' README.md) examples/zarko-nightly >/dev/null ||
  fail "README's nightly script differs from examples/zarko-nightly"
if ! command -v systemd-analyze >/dev/null; then
  echo "no systemd-analyze here: the systemd units are not verified"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
install -m 755 examples/zarko-nightly "$scratch/zarko-nightly"
cp examples/zarko-nightly.timer "$scratch/"
service="$scratch/zarko-nightly.service"
sed -e "s|^ExecStart=/usr/local/sbin/zarko-nightly\$|ExecStart=$scratch/zarko-nightly|" \
  -e "s|^User=bbs\$|User=$(id -un)|" examples/zarko-nightly.service >"$service"
# Exactly those two lines differ, so the copy says everything else the example does.
changed=$(diff examples/zarko-nightly.service "$service" | grep -c '^>' || true)
[ "$changed" -eq 2 ] || fail "the service no longer has the ExecStart= and User= lines this check expects"

# The man page is checked on its own and need not be installed here.
status=0
report=$(systemd-analyze verify --man=no "$service" "$scratch/zarko-nightly.timer" 2>&1) || status=$?
[ "$status" -eq 0 ] && [ -z "$report" ] ||
  fail "systemd-analyze verify (status $status) on the examples:"$'\n'"$report"
echo "the nightly script parses and its systemd units verify"

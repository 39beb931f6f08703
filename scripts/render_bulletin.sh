#!/usr/bin/env bash
# Renders the example game directory's ANSI bulletin, as scripts/demo.sh
# writes it, to docs/bulletin.png: the picture in README. ansilove draws it
# with the PC's 8x16 code page 437 font on an 80-column screen, as a caller's
# terminal shows it; blinking cannot be drawn and shows steady.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v ansilove >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y ansilove >/dev/null
  else
    echo "render_bulletin: ansilove is needed (apt-get install ansilove)" >&2
    exit 1
  fi
fi

# What the demo says, the bulletin among it, matters only when it fails.
if ! demo_output=$(bash scripts/demo.sh 2>&1); then
  echo "$demo_output" >&2
  exit 1
fi
mkdir -p docs
ansilove -q -o docs/bulletin.png demo/zp_bull.ans
echo "wrote docs/bulletin.png from demo/zp_bull.ans"

#!/usr/bin/env bash
# Static checks: every C++ file formatted by the checked-in .clang-format, and
# the program's sources clean under the checked-in .clang-tidy. Either kind of
# finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4

pick_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null; then
      echo "$name"
      return 0
    fi
  done
  echo "check_static: none of $* is installed" >&2
  return 1
}
clang_format=$(pick_tool clang-format-14 clang-format)
clang_tidy=$(pick_tool clang-tidy-14 clang-tidy)

# Tracked and new files alike, so that a file not yet added is checked too;
# build directories are ignored by .gitignore.
list_sources() {
  local file
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -co --exclude-standard
  else
    find . -path './build*' -prune -o -type f -print | sed 's|^\./||'
  fi | grep -E '\.(cc|h)$' | grep -Ev '^(build[^/]*|demo)/' | while read -r file; do
    # A tracked file deleted in the work tree is still listed by git.
    if [ -f "$file" ]; then echo "$file"; fi
  done
}

echo "== clang-format"
mapfile -t all_sources < <(list_sources)
"$clang_format" --dry-run --Werror "${all_sources[@]}"
echo "${#all_sources[@]} files formatted"

echo "== clang-tidy"
# The compilation database only needs a configure, not a build.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
database=build-package/compile_commands.json
tidy_sources=()
while read -r file; do
  if grep -qF "\"file\": \"$PWD/$file\"" "$database"; then
    tidy_sources+=("$file")
  fi
done < <(list_sources | grep -E '^(driver|files|scores|bulletins|console|fuzz)/.*\.cc$')
if [ "${#tidy_sources[@]}" -eq 0 ]; then
  echo "check_static: no sources found in $database" >&2
  exit 1
fi

# One process per file in parallel; the output of a file is shown only when
# it has findings, without the counts of suppressed system-header warnings.
export clang_tidy
tidy_one='out=$("$clang_tidy" -p build-package --quiet "$1" 2>&1) ||
  { printf "%s\n" "$out" | grep -v "warnings\? generated\.$"; exit 1; }'
if ! printf '%s\n' "${tidy_sources[@]}" | xargs -P "$jobs" -I{} bash -c "$tidy_one" _ {}; then
  echo "check_static: clang-tidy found problems (see above)" >&2
  exit 1
fi
echo "${#tidy_sources[@]} files clean"

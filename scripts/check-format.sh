#!/usr/bin/env bash
# Checks C++ files against .clang-format: the files named, or by default those already in
# the committed style (the rest of the tree is brought over when nobody is changing it).
# scripts/check-format.sh [--fix] [FILES...]
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[ "${1:-}" = --fix ] && { fix=1; shift; }
formatter=$(command -v clang-format || command -v clang-format-14)
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=(src/cli/cmd_probe.cpp src/manager/session_inhibitor.h src/manager/session_inhibitor.cpp
         tests/manager/session_inhibitor_test.cpp)
fi
bad=0
for f in "${files[@]}"; do
  if [ "$fix" = 1 ]; then
    "$formatter" -i "$f"
  elif ! "$formatter" --dry-run --Werror "$f" 2>/dev/null; then
    echo "not formatted: $f (scripts/check-format.sh --fix $f)" >&2
    bad=1
  fi
done
exit "$bad"

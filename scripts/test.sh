#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal build and
# once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for flavour in release sanitize; do
  echo "== $flavour build" >&2
  scripts/build.sh "$flavour"
  echo "== $flavour tests" >&2
  ctest --test-dir "build/$flavour" --output-on-failure -j "$(nproc)" --timeout 900
done

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing" >&2
  scripts/fuzz.sh
fi

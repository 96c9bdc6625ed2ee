#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal build and
# once under AddressSanitizer and UndefinedBehaviorSanitizer; then builds the Debian
# package and checks it (lintian, desktop file, manual pages, completion, install/remove).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== code style" >&2
scripts/check-format.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for flavour in release sanitize; do
  echo "== $flavour build" >&2
  scripts/build.sh "$flavour"
  echo "== $flavour tests" >&2
  ctest --test-dir "build/$flavour" --output-on-failure -j "$(nproc)" --timeout 900
done

echo "== Debian package" >&2
scripts/package.sh
tests/package/package_test.sh build/image-manager_*.deb

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing" >&2
  scripts/fuzz.sh
fi

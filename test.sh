#!/usr/bin/env bash
# Installs what is missing, builds Besedka and runs every test through CTest.
#   ./test.sh             the normal build and all tests, then the Debian
#                         package made from that build and checked
#                         (./package.sh)
#   ./test.sh --sanitize  the same under AddressSanitizer and UBSan, then the
#                         threaded tests under ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")"

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh browser
jobs=$(nproc)

run_preset() {
  local preset=$1; shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 600 "$@"
}

if [ "$sanitize" -eq 0 ]; then
  # Every test, the replays of the fuzz corpora (label fuzz) and the short
  # soak included.
  run_preset default
  # The Debian package from the same build, and its checks.
  ./package.sh
else
  # The whole suite under AddressSanitizer (leaks included) and UBSan; any
  # report fails its test. Tests labelled nosanitize are left out.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_preset sanitize -LE nosanitize
  # The tests that run threads (label threads) under ThreadSanitizer. Qt is
  # not built with it: what Qt's own libraries do in the sanitizer's
  # interceptors (allocations in the worker threads its raster engine splits
  # large fills over, synchronised by Qt's futex-based mutexes) is ignored,
  # while every access from the program's own code is still checked.
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
    run_preset tsan -L threads
fi

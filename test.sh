#!/usr/bin/env bash
# Installs what is missing, builds Besedka and runs every test through CTest.
#   ./test.sh             the normal build and all tests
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
  run_preset default
else
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_preset sanitize -LE nosanitize
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1" \
    run_preset tsan -L threads
fi

#!/usr/bin/env bash
# The long form of the soak test: the bot in a busy channel of besedka-chatd
# on loopback for SECONDS (default 300), with memory and thread figures.
#   ./soak.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")"

seconds=${1:-300}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target soak_test
BESEDKA_SOAK_SECONDS=$seconds build/default/tests/soak_test

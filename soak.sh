#!/usr/bin/env bash
# The long form of the soak tests.
#   ./soak.sh [SECONDS]
#     the bot in a busy channel of besedka-chatd on loopback for SECONDS
#     (default 300), with memory and thread figures;
#   ./soak.sh --fast-stream [LINES]
#     besedka-bot, the program, reading a fast stream of LINES lines
#     (default 1000000) from a fake chat server: its memory once warm and at
#     the end, and its chat log holding every line.
set -euo pipefail
cd "$(dirname "$0")"

if [ "${1:-}" = "--fast-stream" ]; then
  lines=${2:-1000000}
  if ! [[ "$lines" =~ ^[0-9]+$ ]] || [ "$lines" -eq 0 ]; then
    echo "usage: $0 --fast-stream [LINES]" >&2
    exit 2
  fi
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target bot_stream_tests besedka-bot
  BESEDKA_FAST_STREAM_LINES=$lines BESEDKA_FAST_STREAM_RATE=${BESEDKA_FAST_STREAM_RATE:-1000} \
    build/default/tests/bot_stream_tests \
    --gtest_filter='BotStreamTest.ALongFastStreamKeepsMemoryFlat'
  exit
fi

seconds=${1:-300}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [SECONDS] | --fast-stream [LINES]" >&2
  exit 2
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target soak_test
BESEDKA_SOAK_SECONDS=$seconds build/default/tests/soak_test

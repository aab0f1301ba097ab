#!/usr/bin/env bash
# Builds the benchmarks with the "bench" preset (build/bench, Release) and runs
# them, writing the figures to bench/RESULTS.md. Not part of ./test.sh.
#   ./bench.sh                 every benchmark
#   ./bench.sh answer_bench    only the named binaries
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
jobs=$(nproc)

cmake --preset bench >/dev/null
available=$(cmake --build --preset bench --target help | sed -n 's/^\([a-z_]*_bench\):.*/\1/p')
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(answer_bench load_bench stream_bench)
targets=()
for t in "${wanted[@]}"; do
  if grep -qx "$t" <<<"$available"; then
    targets+=("$t")
  else
    echo "bench.sh: $t is not built in this tree, skipped" >&2
  fi
done
[ ${#targets[@]} -eq 0 ] && { echo "bench.sh: nothing to run" >&2; exit 1; }
cmake --build --preset bench -j "$jobs" --target "${targets[@]}"

results=bench/RESULTS.md
draft=$(mktemp)
trap 'rm -f "$draft"' EXIT
{
  echo "# Benchmark results"
  echo
  echo "Written by ./bench.sh on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "- Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "- Build: the bench preset (Release), $(c++ --version | head -n 1)"
  if commit=$(git rev-parse --short HEAD 2>/dev/null); then echo "- Commit: $commit"; fi
  echo
} >"$draft"
for t in "${targets[@]}"; do
  echo "== $t"
  "build/bench/bench/$t" --markdown="$draft"
done
mv "$draft" "$results"
trap - EXIT
echo "bench.sh: wrote $results"

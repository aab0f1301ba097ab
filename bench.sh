#!/usr/bin/env bash
# Builds the benchmarks with the "bench" preset (build/bench, Release) and runs
# them, writing the figures to bench/RESULTS.md. Not part of ./test.sh.
#   ./bench.sh                 answer_bench, load_bench, stream_bench and the
#                              hard cases: remark_cases_bench, long_chat_bench,
#                              load_shapes_bench and xapian_bench
#   ./bench.sh answer_bench    only the named binaries
# Each binary's figures are kept in bench/results/NAME.md, so a run of some
# binaries leaves the others' figures as they were; bench/RESULTS.md is put
# together from those parts, each followed by the hand-written notes on it
# in bench/notes/NAME.md.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh bench
jobs=$(nproc)
# Every binary, in the order RESULTS.md shows them.
all=(answer_bench load_bench stream_bench kb_tools_bench line_list_bench remark_cases_bench long_chat_bench
  load_shapes_bench xapian_bench)

cmake --preset bench >/dev/null
available=$(cmake --build --preset bench --target help | sed -n 's/^\([a-z_]*_bench\):.*/\1/p')
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(answer_bench load_bench stream_bench remark_cases_bench long_chat_bench
  load_shapes_bench xapian_bench)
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

machine="$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
compiler=$(c++ --version | head -n 1)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo "not in git")
mkdir -p bench/results
draft=$(mktemp)
trap 'rm -f "$draft" "$draft.part"' EXIT
for t in "${targets[@]}"; do
  echo "== $t"
  : >"$draft"
  "build/bench/bench/$t" --markdown="$draft"
  # The binary's first heading, then what was measured where and when; no
  # blank lines at the end.
  {
    head -n 1 "$draft"
    echo
    echo "Measured by $t on commit $commit, $(date -u '+%Y-%m-%d %H:%M UTC'); $machine; the bench preset (Release), $compiler."
    tail -n +2 "$draft"
  } | awk 'NF { for (; blank > 0; blank--) print ""; print; next } { blank++ }' >"$draft.part"
  mv "$draft.part" "bench/results/$t.md"
done

results=bench/RESULTS.md
{
  echo "# Benchmark results"
  echo
  echo "Put together by ./bench.sh on $(date -u '+%Y-%m-%d %H:%M UTC') from bench/results (each part says the commit and machine it was measured on) and the notes in bench/notes."
  for t in "${all[@]}"; do
    for part in "bench/results/$t.md" "bench/notes/$t.md"; do
      [ -f "$part" ] || continue
      echo
      cat "$part"
    done
  done
} >"$draft"
# Written over rather than moved, so the file keeps the permissions the
# user's umask gives (a temporary file is private).
cat "$draft" >"$results"
rm -f "$draft"
trap - EXIT
echo "bench.sh: wrote $results"

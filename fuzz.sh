#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on)
# and runs each for SECONDS, all at once, each on a scratch copy of its seed
# corpus. New inputs stay in build/fuzz/corpus/<target>/; a crash or a failed
# property leaves build/fuzz/findings/<target>/crash-* and makes the script
# fail. A finding, once fixed, belongs in fuzz/corpus/<target>/.
#   ./fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")"

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1; shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(ls fuzz/corpus))
fi

build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DBESEDKA_BUILD_FUZZ=ON -DBESEDKA_BUILD_TESTS=OFF -DBESEDKA_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  cp -n fuzz/corpus/"$t"/* "$build/corpus/$t/" 2>/dev/null || true
  "$build/fuzz/fuzz_$t" "$build/corpus/$t" -max_total_time="$seconds" -max_len=65536 \
    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" >"$build/findings/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  stats=$(grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$build/findings/$t.log" |
          awk '{printf "%s ", $2}')
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$build/findings/$t.log" | tail -1)
  printf '%-14s %-6s executions/new units: %s %s\n' "$t" "$result" "$stats" "$cov"
done
exit $status

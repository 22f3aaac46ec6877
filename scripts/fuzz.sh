#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for SECONDS (default 20) from
# a copy of its seed corpus, so the committed seeds stay as they are.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 3600 url
# The run starts from a fixed seed (KS_FUZZ_SEED, default 1) so that a check
# run explores the same inputs each time; KS_FUZZ_SEED=0 picks a random one.
# The build goes to build-fuzz/, or to KS_FUZZ_DIR: a folder already
# configured with KS_FUZZ=ON (scripts/test.sh's sanitizer build) is only
# built, as it is configured. The targets run side by side, one per core
# (KS_FUZZ_JOBS to change), each on one thread as libFuzzer runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
dir=${KS_FUZZ_DIR:-build-fuzz}
if ! grep -q '^KS_FUZZ:BOOL=ON$' "$dir/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DKS_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target fuzz_all -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
jobs=${KS_FUZZ_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local t=$1 rc=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -seed="${KS_FUZZ_SEED:-1}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/crash-$t-" "$work/$t" 2>"$work/$t.log" || rc=$?
  echo "$rc" >"$work/$t.rc"
}
running=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  cp -r "fuzz/corpus/$t/." "$work/$t/" 2>/dev/null || true
  run "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true
# The reports in the order the targets were named, whatever order they ended in.
status=0
for t in "${targets[@]}"; do
  echo "fuzz_$t: ${seconds}s"
  if [ "$(cat "$work/$t.rc" 2>/dev/null)" != 0 ]; then
    tail -n 60 "$work/$t.log"
    echo "fuzz_$t failed; the input is in $dir/crash-$t-*"
    status=1
    continue
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$t.log" | tr '\n' ' '
  echo
done
exit "$status"

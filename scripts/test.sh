#!/usr/bin/env bash
# Installs dependencies, builds, and runs the whole test suite: once on the
# normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the tests of the threads a large reply starts under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's packages and the test tools.
scripts/test-deps.sh
# The test build keeps its debug information and builds the benchmarks too.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_BUILD_TESTS=ON -DKS_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The naming rules (ARCHITECTURE.md, Naming): no offender beyond the baseline.
scripts/check_naming.sh build
scripts/build.sh build-asan -DKS_SANITIZE=ON -DKS_BUILD_TESTS=ON -DKS_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# The thread checker's build (KS_TSAN): the program and only the four test
# programs that hold the tests of the reply threads (the piece pipe, the
# prefaulter, the side-by-side re-indent, large replies through the client
# and the commands), which registers those tests alone (tests/CMakeLists.txt).
# Optimised, so that the large texts take seconds; each test runs five times,
# since a race shows only in some interleavings.
scripts/build.sh build-tsan -DKS_TSAN=ON -DKS_BUILD_TESTS=ON -DKS_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" --repeat until-fail:5
# The parsers' fuzz targets, about 20 s each, when clang is installed.
if command -v clang++ >/dev/null 2>&1; then
  scripts/fuzz.sh "${KS_FUZZ_SECONDS:-20}"
else
  echo "clang++ not found: fuzz targets skipped"
fi

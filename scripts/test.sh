#!/usr/bin/env bash
# Installs dependencies, builds, and runs the whole test suite: once on the
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer
# (the clang build that also makes the fuzz targets, which then run), and the
# tests of the threads a large reply starts under ThreadSanitizer.
#
# The test builds are cut for the time they take (bench/README.md, "The test
# suite's cost"): Ninja, no debug information where no one reads a stack and
# only line tables where a checker prints one, test code at -O1, lld for the
# checked builds, and one clang build for the address checks and the fuzz
# targets.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's packages and the test tools.
scripts/test-deps.sh
jobs=$(nproc)
# The normal build: GCC at the shipped optimisation (Release), with the tests
# and the benchmarks, linked as the program ships (lld cannot take the maths
# library's static archive that the program's link names). It is README's
# first build, in the same folder with the same generator and flags, the
# tests and benchmarks added: what that build compiled is not compiled again.
scripts/build.sh build -DKS_BUILD_TESTS=ON -DKS_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j "$jobs"
fast=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
# The checked builds keep assert() on (no NDEBUG), are optimised a little,
# which makes the large texts of the tests and the fuzzers' runs faster, keep
# the line tables a checker's report prints its stack with, and link with lld
# (they link the shared runtimes the checkers expect, not the static archives
# of the shipped link). AddressSanitizer and UndefinedBehaviorSanitizer come
# from clang: one build for the tests and the fuzz targets, clang's
# instrumented compile taking about half GCC's time.
scripts/build.sh build-asan "${fast[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" -DKS_FUZZ=ON -DKS_BUILD_TESTS=ON -DKS_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
# The naming rules (ARCHITECTURE.md, Naming): no offender beyond the baseline.
# clang-tidy reads the clang build's compile commands, whose precompiled
# header it loads rather than parsing the standard headers again.
scripts/check_naming.sh build-asan
# The thread checker's build (KS_TSAN): the program and only the four test
# programs that hold the tests of the reply threads (the piece pipe, the
# prefaulter, the side-by-side re-indent, large replies through the client
# and the commands), which registers those tests alone (tests/CMakeLists.txt).
# Each test runs five times, since a race shows only in some interleavings.
scripts/build.sh build-tsan "${fast[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" \
  -DKS_TSAN=ON -DKS_BUILD_TESTS=ON -DKS_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" --repeat until-fail:5
# The parsers' fuzz targets, about 20 s each, from the sanitizer build above.
KS_FUZZ_DIR=build-asan scripts/fuzz.sh "${KS_FUZZ_SECONDS:-20}"

#!/usr/bin/env bash
# Sets up (Debian packages), builds and runs all tests.
#   scripts/run-tests.sh                 normal build in build/
#   scripts/run-tests.sh asan            AddressSanitizer + UBSan build in build-asan/
#   scripts/run-tests.sh tsan            ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh

kind="${1:-normal}"
jobs="$(nproc)"
case "$kind" in
  normal) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)   dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug "-DQUORVEX_SANITIZE=address,undefined"
                                 -DQUORVEX_BUILD_BENCHMARKS=OFF -DQUORVEX_BUILD_EXAMPLES=OFF) ;;
  tsan)   dir=build-tsan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE=thread
                                 -DQUORVEX_BUILD_BENCHMARKS=OFF -DQUORVEX_BUILD_EXAMPLES=OFF) ;;
  *) echo "usage: $0 [normal|asan|tsan]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" ${QUORVEX_CTEST_ARGS:-}

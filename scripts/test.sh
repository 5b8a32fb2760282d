#!/usr/bin/env bash
# Installs what is missing, builds with g++ and -Werror, and runs every test; then builds again with
# clang, AddressSanitizer + UBSan and the fuzz targets, and runs the tests and a short fuzz run there.
# Prints CTest's summary of each run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
status=0

run_suite() {  # name builddir cmake-args...
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  echo "== $name: build"
  if ! { cmake -S . -B "$dir" -DTALMIR_WERROR=ON "$@" && cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    grep -E 'error|Error' -A5 "$dir/build.log" | head -n 150
    echo "$name: build failed (full log: $dir/build.log)"
    return 1
  fi
  echo "== $name: tests"
  local rc=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900) >"$dir/test.log" 2>&1 || rc=$?
  # Passed tests are one line each; show everything else (failures with their output, the summary).
  grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*Passed|^ +Start +[0-9]+: ' "$dir/test.log" | tail -n 300
  return $rc
}

run_suite "release" build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitizer build uses clang, so the fuzz targets (libFuzzer) build and get their smoke run here too.
run_suite "sanitizers" build/ci-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DTALMIR_SANITIZE=ON \
  -DTALMIR_FUZZ=ON -DTALMIR_BENCH=OFF || status=1
exit $status

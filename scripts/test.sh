#!/usr/bin/env bash
# Installs what is missing, builds with g++ and -Werror, and runs every test; then builds again with
# clang, AddressSanitizer + UBSan and the fuzz targets, and runs the tests and a short fuzz run there;
# then builds the web and window tests with clang and ThreadSanitizer and runs them (the server's
# loop, its workers and the job threads). Each build is a preset of CMakePresets.json, in
# build/<preset>. Prints CTest's summary of each run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
status=0

run_suite() {  # name preset
  local name=$1 preset=$2
  local dir=build/$preset
  mkdir -p "$dir"
  echo "== $name: build"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    grep -E 'error|Error' -A5 "$dir/build.log" | head -n 150
    echo "$name: build failed (full log: $dir/build.log)"
    return 1
  fi
  echo "== $name: tests"
  local rc=0
  ctest --preset "$preset" -j "$jobs" >"$dir/test.log" 2>&1 || rc=$?
  # Passed tests are one line each; show everything else (failures with their output, the summary).
  grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*Passed|^ +Start +[0-9]+: ' "$dir/test.log" | tail -n 300
  return $rc
}

run_suite "release" ci || status=1
# The sanitizer build uses clang, so the fuzz targets (libFuzzer) build and get their smoke run here too.
run_suite "sanitizers" ci-asan || status=1

# Every process writes its ThreadSanitizer reports to a file of its own, so that a race in a program
# a test starts and then kills (the window) is seen as well as one in a test that fails with it.
tsan_reports=$PWD/build/ci-tsan/tsan-reports
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
export TSAN_OPTIONS="log_path=$tsan_reports/report"
run_suite "threads" ci-tsan || status=1
if compgen -G "$tsan_reports/report.*" >/dev/null; then
  head -n 200 "$tsan_reports"/report.*
  echo "threads: ThreadSanitizer reports above (all in $tsan_reports)"
  status=1
fi
exit $status

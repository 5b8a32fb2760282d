#!/usr/bin/env bash
# Load test of the web service: `tdiff serve 127.0.0.1 PORT 8` under wrk, 8 and then 256
# connections for DURATION each, every request one comparison of two medium .docx documents.
# Prints wrk's figures and the server's peak memory (maximum resident set size).
#   bench/load/run.sh [BUILD_DIR] [DURATION]      (defaults: build/load, 30s)
# TDIFF=path/to/tdiff runs that program instead of building one (to measure another build).
# Needs wrk (scripts/setup.sh --bench), curl and the corpus beside the checkout.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/load}
duration=${2:-30s}
port=${PORT:-18080}
corpus=../shared/corpus/real/docx
original=$corpus/poi__stress003.docx
compared=$corpus/tika__018367.docx
for f in "$original" "$compared"; do [[ -f $f ]] || { echo "missing $f"; exit 1; }; done
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh --bench)"; exit 1; }

tdiff=${TDIFF:-}
if [[ -z $tdiff ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALMIR_TESTS=OFF -DTALMIR_BENCH=OFF >/dev/null
  cmake --build "$build" -j4 --target tdiff >/dev/null
  tdiff=$build/tools/tdiff
fi

"$tdiff" serve 127.0.0.1 "$port" 8 >/dev/null &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
  sleep 0.1
done

for connections in 8 256; do
  echo "== $connections connections, $duration"
  wrk -t4 -c"$connections" -d"$duration" --timeout 30s --latency -s bench/load/post.lua \
      "http://127.0.0.1:$port/" -- "$original" "$compared"
done

# Peak resident memory of the server over the whole run, read before it is stopped.
grep VmHWM "/proc/$server/status"
kill -TERM $server
wait $server
echo "server exit status $?"

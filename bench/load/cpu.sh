#!/usr/bin/env bash
# Server CPU per request at 1 and at 8 concurrent clients: for each tdiff given, starts
# `tdiff serve 127.0.0.1 PORT 8`, posts one comparison of two documents over and over with wrk
# for DURATION at each client count, and reads the server's user + system CPU time from
# /proc/PID/stat before and after each step. The programs take turns step by step (A 1, B 1, A 8,
# B 8, ..., ROUNDS times), so a change in the machine's load weighs on each alike.
# Prints one line per program, client count and round (with the server's minor page faults per
# request, which show memory given back to the kernel and taken again), then the medians and the
# ratio of each program's median CPU per request at 8 clients to that at 1 client, and its peak
# resident memory.
#   bench/load/cpu.sh TDIFF [TDIFF2 ...]
#   environment: ORIGINAL, COMPARED (default: two medium .docx files of the corpus), DURATION (10s),
#                CLIENTS ("1 8"), ROUNDS (3), PORT (18090, one more for each further program)
# Needs wrk (scripts/setup.sh --bench) and curl.
set -euo pipefail
cd "$(dirname "$0")/../.."
(($# >= 1)) || { echo "usage: $0 TDIFF [TDIFF2 ...]"; exit 1; }
corpus=../shared/corpus/real/docx
original=${ORIGINAL:-$corpus/poi__stress003.docx}
compared=${COMPARED:-$corpus/tika__018367.docx}
duration=${DURATION:-10s}
clients=${CLIENTS:-1 8}
rounds=${ROUNDS:-3}
port=${PORT:-18090}
for f in "$original" "$compared"; do [[ -f $f ]] || { echo "missing $f"; exit 1; }; done
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh --bench)"; exit 1; }
tick=$(getconf CLK_TCK)

pids=()
ports=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
for tdiff in "$@"; do
  "$tdiff" serve 127.0.0.1 "$port" 8 >/dev/null &
  pids+=($!)
  ports+=("$port")
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
    sleep 0.1
  done
  port=$((port + 1))
done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
page_faults() { awk '{print $10}' "/proc/$1/stat"; }

results=$(mktemp)
for round in $(seq "$rounds"); do
  for c in $clients; do
    for i in "${!pids[@]}"; do
      pid=${pids[$i]}
      before=$(cpu_ticks "$pid")
      faults_before=$(page_faults "$pid")
      out=$(wrk -t"$((c < 4 ? c : 4))" -c"$c" -d"$duration" --timeout 60s -s bench/load/post.lua \
        "http://127.0.0.1:${ports[$i]}/" -- "$original" "$compared")
      after=$(cpu_ticks "$pid")
      faults=$(($(page_faults "$pid") - faults_before))
      requests=$(sed -n 's/.* \([0-9]*\) requests, \([0-9]*\) errors$/\1/p' <<<"$out")
      errors=$(sed -n 's/.* \([0-9]*\) requests, \([0-9]*\) errors$/\2/p' <<<"$out")
      rate=$(sed -n 's/^Requests\/sec: *//p' <<<"$out")
      ms=$(awk -v t=$((after - before)) -v n="$requests" -v hz="$tick" 'BEGIN{printf "%.2f", n ? 1000*t/hz/n : 0}')
      per=$(awk -v f="$faults" -v n="$requests" 'BEGIN{printf "%.0f", n ? f / n : 0}')
      echo "$i $c $ms $rate $per" >>"$results"
      printf '%s  clients %s  round %s: %6s ms CPU/request, %8s requests/s, %6s page faults/request, %s requests, %s errors\n' \
        "${*:$((i + 1)):1}" "$c" "$round" "$ms" "$rate" "$per" "$requests" "$errors"
    done
  done
done

echo "== medians"
for i in "${!pids[@]}"; do
  name=${*:$((i + 1)):1}
  line="$name:"
  first=""
  last=""
  for c in $clients; do
    med=$(awk -v i="$i" -v c="$c" '$1 == i && $2 == c {print $3}' "$results" | sort -g |
      awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    rate=$(awk -v i="$i" -v c="$c" '$1 == i && $2 == c {print $4}' "$results" | sort -g |
      awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    per=$(awk -v i="$i" -v c="$c" '$1 == i && $2 == c {print $5}' "$results" | sort -g |
      awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    line+="  $c clients ${med} ms/request ${rate} requests/s ${per} faults/request;"
    [[ -z $first ]] && first=$med
    last=$med
  done
  hwm=$(awk '/VmHWM/ {print $2 / 1024 " MB"}' "/proc/${pids[$i]}/status")
  line+=$(awk -v a="$first" -v b="$last" 'BEGIN{printf "  last/first %.2f", a ? b / a : 0}')
  echo "$line  peak RSS $hwm"
done
rm -f "$results"

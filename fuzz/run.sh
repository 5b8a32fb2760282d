#!/usr/bin/env bash
# Runs fuzz targets.
#   fuzz/run.sh SECONDS TARGET...          long runs, one after another (run several at once by hand)
#   fuzz/run.sh --smoke SECONDS TARGET     short run, as CTest does
# Each target is the path of a fuzz_<name> binary; its seeds are the real documents of the kind it
# reads and fuzz/seeds/<name>/, its dictionary fuzz/dicts/<name>.dict when present. New inputs go to
# $FUZZ_WORK/<name>/corpus, findings to $FUZZ_WORK/<name>/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smoke=0
if [[ "${1:-}" == "--smoke" ]]; then smoke=1; shift; fi
seconds=${1:?seconds}
shift
corpus_root=${TALMIR_CORPUS:-$here/../../shared/corpus/real}
work_root=${FUZZ_WORK:-$PWD/fuzz-work}

for bin in "$@"; do
  name=$(basename "$bin")
  name=${name#fuzz_}
  work="$work_root/$name"
  mkdir -p "$work/corpus"
  seeds=()
  [[ -d "$here/seeds/$name" ]] && seeds+=("$here/seeds/$name")
  case "$name" in
    doc) kinds=(doc) ;;
    docx) kinds=(docx) ;;
    upload) kinds=(docx odt doc) ;;
    odt) kinds=(odt) ;;
    *) kinds=() ;;
  esac
  for k in "${kinds[@]}"; do [[ -d "$corpus_root/$k" ]] && seeds+=("$corpus_root/$k"); done
  if [[ $name == xml && -d "$corpus_root" && ! -d "$work/seeds" ]] && command -v python3 >/dev/null; then
    # The XML parts of the real packages (document, headers, content, meta) seed the XML reader.
    mkdir -p "$work/seeds"
    python3 "$here/xml_seeds.py" "$corpus_root" "$work/seeds"
  fi
  [[ -d "$work/seeds" ]] && seeds+=("$work/seeds")
  # A whole request (two extractions and a report) runs many times slower under the sanitizers
  # than in a release build; the extractors alone must stay far below ten seconds.
  timeout=10
  [[ $name == upload ]] && timeout=60
  opts=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -malloc_limit_mb=2048
        -artifact_prefix="$work/" -print_final_stats=1)
  [[ -f "$here/dicts/$name.dict" ]] && opts+=(-dict="$here/dicts/$name.dict")
  if ((smoke)); then
    # A short exploration from the seeds alone: the corpus starts afresh each time.
    rm -rf "$work/corpus" && mkdir -p "$work/corpus"
    # Only the small seeds, so that reading them fits in the few seconds of the run.
    small="$work/small-seeds"
    rm -rf "$small" && mkdir -p "$small"
    for d in "${seeds[@]}"; do
      find "$d" -maxdepth 1 -type f -size -48k -print0 | xargs -0 -r ln -sf -t "$small"
    done
    seeds=("$small")
  fi
  echo "== fuzz $name for ${seconds}s"
  "$bin" "${opts[@]}" "$work/corpus" "${seeds[@]}" 2>"$work/log" || { tail -n 60 "$work/log"; exit 1; }
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$work/log" || true
done

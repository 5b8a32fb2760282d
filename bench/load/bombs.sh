#!/usr/bin/env bash
# Sixteen empty-paragraph bombs in one request: a .docx of about a kilobyte whose body is 100,000
# empty paragraphs, compared sixteen times against itself through `tdiff serve 127.0.0.1 PORT 4`.
# Prints the answer's status and size, the request's time and the server's peak memory (maximum
# resident set size).
#   bench/load/bombs.sh TDIFF [PORT]      (default port 18081)
# Needs python3, curl and GNU time (/usr/bin/time).
set -euo pipefail
tdiff=${1:?usage: bombs.sh TDIFF [PORT]}
port=${2:-18081}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/bomb.docx" <<'PY'
import sys, zipfile
body = '<w:p/>' * 100000
xml = ("<?xml version='1.0'?><w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/main'>"
       "<w:body>" + body + "</w:body></w:document>")
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('word/document.xml', xml)
PY
/usr/bin/time -f "server: peak RSS %M KB, %U s user" -o "$work/time" "$tdiff" serve 127.0.0.1 "$port" 4 >/dev/null 2>&1 &
timer=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
  sleep 0.1
done
server=$(pgrep -P "$timer")
args=(-F "original=@$work/bomb.docx")
for i in $(seq 16); do args+=(-F "compare=@$work/bomb.docx;filename=b$i.docx"); done
curl -s -o "$work/answer" --max-time 300 -w "answer: status %{http_code}, %{size_download} bytes, %{time_total} s\n" \
  "${args[@]}" "http://127.0.0.1:$port/"
kill "$server"
wait "$timer" || true
cat "$work/time"

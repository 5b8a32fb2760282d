#!/usr/bin/env bash
# tdiff unified/context output applied by GNU patch, and tdiff restore giving back both sides of
# a tdiff ndiff delta, on edited copies of a real text file.
set -euo pipefail
tdiff=$1
src=/usr/share/common-licenses/GPL-3
[[ -r $src ]] || src=$(ls /usr/share/common-licenses/* | head -n 1)
command -v patch >/dev/null || { echo "GNU patch missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -n 400 "$src" > a.txt
# Replace, delete and insert lines in several places, including the first and the last line.
sed -e '1s/.*/first line changed/' -e '50d' -e '120a\
an inserted line' -e '200,204d' -e '300s/the/THE/g' -e '$s/$/ (end)/' a.txt > b.txt
for fmt in unified context; do
  for n in 1 3 7; do
    "$tdiff" "$fmt" a.txt b.txt -n "$n" > d.patch
    patch -s -o out.txt a.txt d.patch
    cmp out.txt b.txt
    rm -f out.txt
  done
done
"$tdiff" ndiff a.txt b.txt > delta.txt
"$tdiff" restore delta.txt 1 | cmp - a.txt
"$tdiff" restore delta.txt 2 | cmp - b.txt
if "$tdiff" restore delta.txt 3 2> err.txt; then exit 1; fi
grep -qF "unknown delta choice (must be 1 or 2): '3'" err.txt
echo "tdiff formats: ok"

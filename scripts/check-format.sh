#!/usr/bin/env bash
# Fails (and names the places) when a C++ source or header of the project does not follow
# .clang-format. CLANG_FORMAT picks the program (default clang-format); the style was set with
# clang-format 14, and other versions may lay out a few constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find text compare extract web window tools tests bench fuzz -type f \
                       \( -name '*.cpp' -o -name '*.hpp' \) | sort)
exec "${CLANG_FORMAT:-clang-format}" --dry-run -Werror "${files[@]}"

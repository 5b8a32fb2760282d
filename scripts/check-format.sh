#!/usr/bin/env bash
# Fails (and names the places) when a C++ source or header of the project does not follow
# .clang-format. The style was set with clang-format 14 and other versions lay out a few constructs
# differently, so only that version judges: CLANG_FORMAT names the program, else clang-format-14,
# else clang-format if it is version 14.
# Without clang-format 14 the check cannot be made. In CI (CI set to anything but "false" or empty)
# that is a failure, since CI installs it; elsewhere it exits 77, which CTest reports as a skipped
# test, never as a pass.
set -euo pipefail
cd "$(dirname "$0")/.."

program=""
for candidate in ${CLANG_FORMAT:-} clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" --version 2>/dev/null | grep -q 'version 14\.'; then
    program=$candidate
    break
  fi
done
if [[ -z "$program" ]]; then
  echo "check-format: clang-format 14 not found (set CLANG_FORMAT, or install clang-format-14)" >&2
  if [[ -n "${CI:-}" && "${CI}" != "false" ]]; then exit 1; fi
  exit 77
fi

mapfile -t files < <(find text compare extract web window tools tests bench fuzz -type f \
                       \( -name '*.cpp' -o -name '*.hpp' \) | sort)
exec "$program" --dry-run -Werror "${files[@]}"

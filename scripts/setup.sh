#!/usr/bin/env bash
# Installs what building and testing Talmir needs, and only what is missing.
#   scripts/setup.sh          build + test dependencies
#   scripts/setup.sh --bench  also the tools the benchmarks compare against
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(
  build-essential cmake pkg-config g++ clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost1.81-dev libzip-dev zlib1g-dev libdeflate-dev libexpat1-dev libutf8proc-dev
  tk8.6-dev xvfb xauth x11-apps
  chromium
  patch diffutils xdg-utils
)
if [[ "${1:-}" == "--bench" ]]; then
  pkgs+=(wrk antiword catdoc docx2txt odt2txt time python3)
fi

missing=()
# Node.js may come from elsewhere than Debian; only a machine without npm gets Debian's.
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# jQuery and the browser-test driver come from the npm registry, pinned by the lock file.
if [[ ! -f node_modules/jquery/dist/jquery.min.js || ! -d node_modules/playwright-core ]]; then
  npm ci --no-audit --no-fund --silent
fi

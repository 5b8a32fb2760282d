#!/usr/bin/env bash
# Installs what is missing, builds the program (the "release" preset), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
cd build/release/window && exec ./talmir

#!/usr/bin/env bash
# Installs what is missing, builds a release build, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTALMIR_TESTS=OFF -DTALMIR_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target talmir
cd build/release/window && exec ./talmir

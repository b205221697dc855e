#!/usr/bin/env bash
# Builds and runs every test: the layer check, the release build, then the sanitizer build,
# then the fuzz smoke runs when the fuzz preset is present.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/check_layers.sh

for preset in release asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

if [ -f fuzz/CMakeLists.txt ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  scripts/fuzz-smoke.sh build/fuzz
fi

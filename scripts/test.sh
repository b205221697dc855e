#!/usr/bin/env bash
# Builds and runs every test: the layer and format checks, the release build and its Debian
# package (build/release/keldora_VERSION_amd64.deb), then the address sanitizer build, then the
# thread sanitizer on the tests that run threads, then the fuzz smoke runs when the fuzz preset
# is present.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/check_layers.sh
scripts/check_format.sh

for preset in release asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The release build's Debian package; its ctest has already unpacked and run one like it.
cpack --preset release

# Only the test programs labelled threads are built with the thread sanitizer.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target threaded_tests
ctest --preset tsan -L threads -j "$jobs"

if [ -f fuzz/CMakeLists.txt ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  scripts/fuzz-smoke.sh build/fuzz
fi

#!/usr/bin/env bash
# Installs the Debian packages that keldora needs. Safe to run more than once.
#
#   scripts/setup.sh            everything the build, the tests, the tools and the package need
#   scripts/setup.sh --runtime  only what the program alone needs (the `program` preset)
set -euo pipefail

# The compilers, cmake and the libraries the program links. build-essential brings g++ 12 and
# dpkg-dev, and through libgcc-12-dev the sanitizers' runtimes that the asan and tsan presets
# link (libasan8, libubsan1, libtsan2).
runtime=(
  build-essential cmake ninja-build pkg-config
  libcli11-dev libsndfile1-dev libsoxr-dev portaudio19-dev libliquid-dev libfftw3-dev
  nlohmann-json3-dev libncurses-dev libasio-dev
)
# The tests, benchmarks, fuzzers and tools, and the Debian package: dpkg-dev's dpkg-shlibdeps
# finds its dependencies, groff and man-db render the man page.
development=(
  git clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libvterm-dev tmux sox
  pulseaudio pulseaudio-utils libasound2-plugins
  dpkg-dev groff-base man-db
  multimon-ng time  # scripts/bench.sh's yardstick and peak memory (it runs without them too)
  morse2ascii  # scripts/compare_decoders.py's second yardstick
  python3  # scripts/measure_spot_server.py, scripts/compare_decoders.py
)

case "${1:-}" in
  "") packages=("${runtime[@]}" "${development[@]}") ;;
  --runtime) packages=("${runtime[@]}") ;;
  *) echo "usage: scripts/setup.sh [--runtime]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the tools need.
# Safe to run more than once.
set -euo pipefail

# build-essential brings g++ 12 and, through libgcc-12-dev, the sanitizers' runtimes that the
# asan and tsan presets link (libasan8, libubsan1, libtsan2).
packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libsndfile1-dev libsoxr-dev portaudio19-dev
  libvterm-dev tmux sox
  pulseaudio pulseaudio-utils libasound2-plugins
  libliquid-dev libfftw3-dev
)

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

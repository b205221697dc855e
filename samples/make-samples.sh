#!/bin/sh
# Makes the shipped samples from their texts with keldora-tone, byte for byte.
#
#   samples/make-samples.sh [KELDORA_TONE [OUT_FOLDER]]
#
# KELDORA_TONE defaults to build/release/tools/keldora-tone, OUT_FOLDER to this folder.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tone=${1:-"$here/../build/release/tools/keldora-tone"}
out=${2:-"$here"}

if [ ! -x "$tone" ]; then
    echo "make-samples.sh: no keldora-tone at $tone; build it (cmake --build --preset release)" \
        "or give its path" >&2
    exit 1
fi

# A CQ call and a short exchange at 20 WPM, 8-bit mono at 22050 Hz with a little noise.
"$tone" --text-file "$here/cq-20wpm.txt" --out "$out/cq-20wpm.wav" --rate 22050 --wpm 20 \
    --pitch 600 --amplitude 0.5 --noise 0.02 --seed 599 --leading 0.5 --trailing 0.5 --format u8

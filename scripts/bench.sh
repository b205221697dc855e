#!/usr/bin/env bash
# Times the whole program, headless, on half-hour recordings made by keldora-tone, beside
# sox | multimon-ng on the same files in the same run (when both are installed), then prints
# each stage's own rate from the Google Benchmark programs. Not part of the tests.
#
#   scripts/bench.sh [BUILD_FOLDER [RUNS]]     (defaults: build/release, 5 runs of each command)
#
# Each figure is the median wall time of RUNS runs; the program and the pipeline run in turn,
# so a machine that slows down during the run slows both. Peak memory (with GNU time) is the
# largest of the program's runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-"$root/build/release"}" && pwd)
runs=${2:-5}
keldora="$build/src/app/keldora"
tone="$build/tools/keldora-tone"
for program in "$keldora" "$tone" "$build/bench/sampling_loop_bench"; do
  if [ ! -x "$program" ]; then
    echo "bench.sh: no $program; build the release preset first" >&2
    exit 1
  fi
done
pipeline=yes
command -v sox >/dev/null && command -v multimon-ng >/dev/null || pipeline=
gnu_time=/usr/bin/time
"$gnu_time" -f %M true >/dev/null 2>&1 || gnu_time=

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/keldora.doc" "$work/"

# 900 words of a QSO's vocabulary in a fixed order: 29 to 30 minutes at 20 WPM.
awk 'BEGIN {
  n = split("CQ DE TEST QTH RST 599 NAME IS THE WX HR FB OM TNX FER CALL RIG ANT PWR 73 ES GL " \
            "UR VY K MILANO ROMA IK2XYZ AGN QSL", word, " ")
  seed = 7
  for (i = 0; i < 900; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648
    printf "%s%s", (i ? " " : ""), word[int(seed / 65536) % n + 1]
  }
  print ""
}' >"$work/text.txt"

# Pads the text's keying with silence to 30 minutes exactly.
keyed=$("$tone" --text-file "$work/text.txt" --out "$work/probe.wav" --rate 8000 --wpm 20 \
  --leading 0 --trailing 0 | sed 's/.* samples, \([0-9.]*\) s .*/\1/')
trailing=$(awk -v k="$keyed" 'BEGIN { t = 1800 - k; printf "%.3f", (t > 0 ? t : 0) }')
rm -f "$work/probe.wav"

record() {  # NAME RATE FORMAT
  "$tone" --text-file "$work/text.txt" --out "$work/$1.wav" --rate "$2" --format "$3" --wpm 20 \
    --pitch 700 --amplitude 0.5 --noise 0.05 --seed 11 --leading 0 --trailing "$trailing" \
    >/dev/null
}
record s16-22050 22050 s16
record s16-8000 8000 s16
record s16-48000 48000 s16
record u8-22050 22050 u8

# Wall seconds of one run of a command, its output thrown away.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_keldora() { (cd "$work" && BLASTER=A220 exec "$keldora" --headless "$@"); }
run_pipeline() {
  sox "$1" -t raw -e signed -b 16 -r 22050 -c 1 - | multimon-ng -a MORSE_CW -t raw -
}
peak_mb() {
  [ -n "$gnu_time" ] || { echo "-"; return; }
  (cd "$work" && BLASTER=A220 "$gnu_time" -f %M "$keldora" --headless "$@" 2>&1 >/dev/null |
    tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }')
}

echo "Whole program, headless, 30-minute recordings ($runs runs each, median wall time):"
echo
echo "| input | keldora | sox \\| multimon-ng | ratio | keldora peak MB |"
echo "|---|---|---|---|---|"
row() {  # LABEL FILE [OPTIONS...]
  local label=$1 file=$2
  shift 2
  local ours=() theirs=()
  for ((r = 0; r < runs; r++)); do
    ours+=("$(seconds run_keldora --input "$work/$file" "$@")")
    if [ -n "$pipeline" ] && [ $# -eq 0 ]; then
      theirs+=("$(seconds run_pipeline "$work/$file")")
    fi
  done
  local a b ratio
  a=$(printf '%s\n' "${ours[@]}" | median)
  if ((${#theirs[@]})); then
    b=$(printf '%s\n' "${theirs[@]}" | median)
    ratio=$(awk -v a="$a" -v b="$b" 'BEGIN {
      if (a <= b) printf "%.1f× faster", b / a; else printf "%.1f× **slower**", a / b }')
    b="$b s"
  elif [ $# -gt 0 ]; then
    b="—"
    ratio=$(awk -v a="$a" 'BEGIN { printf "%.0f× real time", 1800 / a }')
  else
    b="(not installed)"
    ratio="—"
  fi
  echo "| $label | $a s | $b | $ratio | $(peak_mb --input "$work/$file" "$@") |"
}
row "8-bit, 22050 Hz" u8-22050.wav
row "16-bit, 22050 Hz" s16-22050.wav
row "16-bit, 8000 Hz (resampled)" s16-8000.wav
row "16-bit, 48000 Hz (resampled)" s16-48000.wav
row "\`--auto\`, 16-bit 22050 Hz" s16-22050.wav --auto

# Each stage alone: samples a second from Google Benchmark (M = 10^6).
echo
echo "Each stage alone (Google Benchmark, samples a second):"
echo
echo "| stage | benchmark | rate |"
echo "|---|---|---|"
stage() {  # STAGE PROGRAM FILTER
  "$build/bench/$2" --benchmark_filter="$3" --benchmark_format=csv 2>/dev/null |
    awk -F, -v stage="$1" '
      /^name,/ { for (i = 1; i <= NF; i++) if ($i == "items_per_second") col = i; next }
      col && NF >= col {
        name = $1; gsub(/"/, "", name)
        printf "| %s | %s | %.0f M/s |\n", stage, name, $col / 1e6
      }'
}
stage read audio_file_source_bench '^BM_ReadS16Mono$'
stage convert sample_bytes_bench '.'
stage "read + convert" audio_file_source_bench 'AtTheDecodingRate'
stage "read + resample + convert" audio_file_source_bench 'From'
stage condition conditioned_source_bench '.'
stage decode sampling_loop_bench '^BM_SamplingLoop(Headless|FlagMeter)$'
# The skimmer, RATE/STATIONS: input samples of the whole band a second, all channels decoded.
stage "skim a band" skimmer_bench '.'

# The skimmer on a whole RTL-SDR stream: 20 s of 2.4 MS/s u8 I/Q noise on standard input, its
# wall time and peak memory (the backlog of every sub-band is allocated whatever the band holds).
if [ -n "$gnu_time" ]; then
  echo
  echo "Skimmer, 20 s of 2.4 MS/s u8 I/Q noise on standard input, one thread:"
  echo
  head -c 96000000 /dev/urandom >"$work/noise-2400k.u8"
  (cd "$work" && BLASTER=A220 "$gnu_time" -f '%e %M' "$keldora" --skim --headless --iq \
    --rate 2400000 --sample-format u8 --threads 1 --input - <"$work/noise-2400k.u8" 2>&1 >/dev/null |
    tail -n 1 | awk '{ printf "%.1f× real time, peak %.1f MB\n", 20 / $1, $2 / 1024 }')
  rm -f "$work/noise-2400k.u8"
fi

# The spot server: a spot published until every one of N clients has read it, one more client
# logged in and stalled; publish_ns is what the decoding thread spends handing it over.
echo
echo "Spot server (Google Benchmark, one spot to every client, one more stalled):"
echo
echo "| clients | latency | publish |"
echo "|---|---|---|"
"$build/bench/spot_server_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '
    /^name,/ { for (i = 1; i <= NF; i++) { if ($i == "real_time") rt = i; if ($i == "\"publish_ns\"" || $i == "publish_ns") pn = i }; next }
    rt && NF >= rt {
      name = $1; gsub(/"/, "", name); split(name, part, "/")
      printf "| %s | %.0f us | %.1f us |\n", part[2], $rt, $pn / 1000
    }'

#!/usr/bin/env bash
# Runs every fuzz target over its committed corpus for a short time (FUZZ_SECONDS each, 20 by
# default) and fails on the first crash, leak, time-out or broken property. New inputs and
# crash reproducers go to a temporary folder, never into the repository; on a failure that
# folder is kept and named.
set -euo pipefail
build=${1:?usage: scripts/fuzz-smoke.sh BUILD_DIR}
seconds=${FUZZ_SECONDS:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
# The preset builds undefined-behaviour checks that would only print and go on: make each one
# end the run as a crash.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# Target and its extra options: the settings loader takes files of at most 64 bytes.
targets=(
  "fuzz_terminal_keys"
  "fuzz_blaster"
  "fuzz_settings -max_len=64"
  "fuzz_recognizer"
  "fuzz_console"
  "fuzz_cluster_session"
)

work=$(mktemp -d "${TMPDIR:-/tmp}/keldora-fuzz.XXXXXX")
failed=0
for entry in "${targets[@]}"; do
  read -r name options <<<"$entry"
  binary="$build/fuzz/$name"
  if [ ! -x "$binary" ]; then
    echo "fuzz-smoke: $binary is missing; build the fuzz preset first" >&2
    exit 1
  fi
  mkdir -p "$work/$name/new" "$work/$name/artifacts"
  # shellcheck disable=SC2086  # the options are separate words
  if "$binary" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -print_final_stats=1 \
      -artifact_prefix="$work/$name/artifacts/" $options \
      "$work/$name/new" "$root/fuzz/corpus/$name" >"$work/$name/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log")
    echo "fuzz-smoke: $name ok (${runs:-?} runs in ${seconds} s)"
  else
    echo "fuzz-smoke: $name FAILED; log and reproducer in $work/$name" >&2
    grep -E 'property broken|ERROR:|runtime error|SUMMARY' "$work/$name/log" | head -5 >&2 || true
    failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  exit 1
fi
rm -rf "$work"

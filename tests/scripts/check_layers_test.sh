#!/usr/bin/env bash
# The layer check passes on the tree as it is and refuses includes planted against the chain.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check="$root/scripts/check_layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$root/src" >/dev/null || fail "the tree as it is is refused"

# Each case: a file, the line planted at its top, and what the refusal must name.
cases=(
  "pc/sampler.cpp|#include \"run/run.h\"|pc/sampler.cpp:1: pc may not include run/run.h"
  "decoder/recognizer.h|#include \"screen/screen_frame.h\"|decoder/recognizer.h:1: decoder may not include screen/screen_frame.h"
  "signal/keyed_tone.cpp|#include <unistd.h>|signal/keyed_tone.cpp:1: only platform/ includes <unistd.h>"
  "cluster/cluster_session.cpp|#include <asio.hpp>|cluster/cluster_session.cpp:1: only platform/ includes <asio.hpp>"
  "files/decoded_log.cpp|#  include \"commands/keyboard_commands.h\"|files/decoded_log.cpp:1: files may not include commands/keyboard_commands.h"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file planted expected <<<"$c"
  rm -rf "$work/src"; cp -r "$root/src" "$work/src"
  { printf '%s\n' "$planted"; cat "$root/src/$file"; } >"$work/src/$file"
  if out=$("$check" "$work/src"); then
    fail "$file: a planted '$planted' passed"
  fi
  grep -qF "$expected" <<<"$out" || fail "$file: expected '$expected', got: $out"
done

# A folder that the chain does not name is refused too.
rm -rf "$work/src"; cp -r "$root/src" "$work/src"
mkdir "$work/src/stray"; echo '#pragma once' >"$work/src/stray/x.h"
if "$check" "$work/src" 2>/dev/null; then fail "a folder outside the chain passed"; fi

# An include of a library the chain allows, directly or through another, passes.
rm -rf "$work/src"; cp -r "$root/src" "$work/src"
{ echo '#include "pc/text_screen.h"'; cat "$root/src/run/run.cpp"; } >"$work/src/run/run.cpp"
"$check" "$work/src" >/dev/null || fail "an include through the chain was refused"
echo "layer check: all cases pass"

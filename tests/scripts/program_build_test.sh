#!/usr/bin/env bash
# The `program` preset configures the program alone: GoogleTest, Google Benchmark and libvterm
# are never looked for, and no test, benchmark, fuzzer or tool is among its targets.
#
#   program_build_test.sh SOURCE_DIR
set -euo pipefail
source=$1

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A pkg-config that knows nothing of libvterm, so that asking for it fails the configure.
real_pkg_config=$(command -v pkg-config)
cat >"$work/pkg-config" <<SCRIPT
#!/bin/sh
case " \$* " in *vterm*) exit 1 ;; esac
exec "$real_pkg_config" "\$@"
SCRIPT
chmod +x "$work/pkg-config"

cmake -S "$source" --preset program -B "$work/build" -DPKG_CONFIG_EXECUTABLE="$work/pkg-config" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" 2>&1 ||
  fail "the program preset does not configure: $(cat "$work/configure.log")"

for name in GTest_DIR benchmark_DIR VTERM_FOUND; do
  ! grep -q "^$name[:=]" "$work/build/CMakeCache.txt" || fail "the program build looked for $name"
done
targets=$(ninja -C "$work/build" -t targets all | sed -n 's/^\([^ :]*\): phony$/\1/p')
grep -qx keldora <<<"$targets" || fail "the program build has no keldora target"
others=$(grep -E '_test$|bench|fuzz|^keldora-tone$|^test$' <<<"$targets" || true)
[ -z "$others" ] || fail "the program build has other targets: $others"
echo "the program preset configures the program alone"

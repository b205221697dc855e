#!/usr/bin/env bash
# Builds the Debian package of a build, unpacks it into a scratch root, and runs the unpacked
# program as an installed one: from another folder, in a clean environment, headless on the
# shipped sample, and reads its man page.
#
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
deb="$work/package/keldora_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/package")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = keldora ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = hamradio ] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *'<'*'@'*'>' ]] || fail "Maintainer: $(field Maintainer)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "Description: $(field Description)"

# Depends: every entry is a package this machine has installed...
mapfile -t depends < <(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep .)
((${#depends[@]} > 0)) || fail "the package depends on nothing"
for package in "${depends[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    fail "Depends names $package, which is not installed"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
keldora="$root/usr/bin/keldora"
for file in usr/bin/keldora usr/share/man/man1/keldora.1.gz usr/share/doc/keldora/keldora.doc \
  usr/share/doc/keldora/README.md usr/share/bash-completion/completions/keldora; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
[ -x "$keldora" ] || fail "/usr/bin/keldora is not executable"

# ...and each shared library the program needs comes from one of them.
# (The owners of the 64-bit library of that name, found by dpkg -S as "PACKAGE[:ARCH]: PATH".)
while read -r soname; do
  owners=$(dpkg -S "*/x86_64-linux-gnu/$soname" 2>/dev/null | sed 's/[:,].*//' | sort -u)
  [ -n "$owners" ] || fail "no installed package holds $soname"
  found=
  for owner in $owners; do
    [[ " ${depends[*]} " == *" $owner "* ]] && found=$owner
  done
  [ -n "$found" ] || fail "$soname comes from $owners, which Depends lacks"
done < <(readelf -d "$keldora" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

# The program's folder, made as the installed system makes it: with --init where the program
# has it, else with a copy of the installed manual.
help=$("$keldora" --help)
radio="$work/radio"
if grep -q -- '--init' <<<"$help"; then
  "$keldora" --init "$radio" >"$work/init.out" 2>&1 || fail "--init failed: $(cat "$work/init.out")"
  [ -s "$radio/keldora.doc" ] || fail "--init wrote no keldora.doc"
else
  mkdir "$radio"
  cp "$root/usr/share/doc/keldora/keldora.doc" "$radio/"
fi

# Run from another folder, with nothing of the build in the environment.
elsewhere="$work/elsewhere"
mkdir "$elsewhere"
sample="$source/samples/cq-20wpm.wav"
run=("$keldora" --headless --input "$sample")
folder="$elsewhere"
if grep -q -- '--dir' <<<"$help"; then
  run+=(--dir "$radio")
else
  folder="$radio"
fi
status=0
(cd "$folder" && env -i PATH=/usr/bin:/bin HOME="$work" BLASTER=A220 "${run[@]}") \
  >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with $status: $(cat "$work/err")"

# The text of the sample, after the "@" of the silence it starts with, up to its last word gap
# and line end.
expected=$(cat "$source/samples/cq-20wpm.txt")
decoded=$(sed -e '1s/^@ *//' -e 's/ *$//' "$work/out")
[ "$decoded" = "$expected" ] || fail "decoded '$(cat "$work/out")', expected '$expected'"
grep -qF "$expected" "$radio/keldora.txt" || fail "the log lacks the text: $(cat "$radio/keldora.txt")"
[ "$(stat -c %s "$radio/KELDORA.CFG")" -eq 10 ] || fail "KELDORA.CFG is not 10 bytes"
if [ "$folder" = "$elsewhere" ]; then
  [ -z "$(ls -A "$elsewhere")" ] || fail "the run wrote into the folder it started in: $(ls -A "$elsewhere")"
fi

# The installed man page and completion.
MANWIDTH=80 man --warnings -E ascii -l "$root/usr/share/man/man1/keldora.1.gz" >"$work/man" \
  2>"$work/man.err" || fail "man -l failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
grep -q '^       keldora - ' "$work/man" || fail "the man page has no NAME line"
grep -qF "keldora $version" "$work/man" || fail "the man page does not carry version $version"
bash -c 'source "$1" && complete -p keldora' _ "$root/usr/share/bash-completion/completions/keldora" \
  >/dev/null || fail "the completion does not register for keldora"
echo "$(basename "$deb"): depends on ${depends[*]}; the installed program decodes the sample"

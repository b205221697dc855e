#!/usr/bin/env bash
# The man page and the bash completion name every option that `keldora --help` lists, the page
# renders without a warning, and the completion offers the values of the options that take words.
#
#   docs_test.sh KELDORA MAN_PAGE COMPLETION
set -euo pipefail
keldora=$(realpath "$1") man_page=$(realpath "$2") completion=$(realpath "$3")

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # file names are completed from here

# The options of --help: the first field of each line that starts with blanks and a dash,
# split at its commas ("-h,--help").
help=$("$keldora" --help)
mapfile -t listed < <(sed -n 's/^ \{1,\}\(-[-a-zA-Z][^ ]*\).*/\1/p' <<<"$help" | tr ',' '\n' | sort -u)
((${#listed[@]} >= 10)) || fail "too few options read from --help: ${listed[*]}"

# The page, rendered as man shows it; a warning of groff or man-db fails the test.
warnings=$(groff -man -ww -z "$man_page" 2>&1) || fail "groff refused the page: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
rendered=$(MANWIDTH=80 man --warnings -E ascii -l "$man_page" 2>"$work/man.err") ||
  fail "man -l failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
if command -v mandoc >/dev/null; then
  warnings=$(mandoc -T lint -W warning "$man_page" 2>&1) || fail "mandoc: $warnings"
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
  grep -qx "$section" <<<"$rendered" || fail "the page has no section $section"
done

# Each option of the page is the tag of an entry: a line indented by seven blanks that starts
# with it ("       --input SOURCE", "       -h, --help").
tags=$(sed -n 's/^       \(-[-a-zA-Z0-9]*\)\(, \(-[-a-zA-Z0-9]*\)\)\{0,1\}\([ ]\{1,\}.*\)\{0,1\}$/\1 \3/p' \
  <<<"$rendered" | tr ' ' '\n')

# What the completion offers after `keldora -`.
# shellcheck disable=SC1090
source "$completion"
COMP_WORDS=(keldora -) COMP_CWORD=1
_keldora
offered=" ${COMPREPLY[*]} "

missing=()
for option in "${listed[@]}"; do
  grep -qxF -- "$option" <<<"$tags" || missing+=("man page: $option")
  [[ $offered == *" $option "* ]] || missing+=("completion: $option")
done
((${#missing[@]} == 0)) || fail "options of --help not documented: ${missing[*]}"

# The words an option takes, as the completion offers them after a prefix of the word.
complete_after() {
  COMP_WORDS=(keldora "$1" "$2") COMP_CWORD=2
  _keldora
  echo "${COMPREPLY[*]}"
}
cases=(
  "--layout||us it"
  "--layout|i|it"
  "--colours||24bit 256"
  "--input|de|demo device:"
  "--format||text json"
  "--flag-meter|o|on off"
  "--rate||"
)
for c in "${cases[@]}"; do
  IFS='|' read -r option prefix expected <<<"$c"
  got=$(complete_after "$option" "$prefix")
  [ "$got" = "$expected" ] || fail "after '$option $prefix': expected '$expected', got '$got'"
done

# A folder for --dir: only folders are offered; a file for --input.
mkdir "$work/radio"
touch "$work/radio.wav"
got=$(complete_after --dir "$work/rad")
[ "$got" = "$work/radio" ] || fail "after --dir: expected the folder only, got '$got'"
got=$(complete_after --input "$work/radio.")
[ "$got" = "$work/radio.wav" ] || fail "after --input: expected the file, got '$got'"
echo "the man page and the completion name all ${#listed[@]} options of --help"

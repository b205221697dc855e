#!/usr/bin/env bash
# Refuses an #include in src/ that goes against the chain of libraries in src/CMakeLists.txt:
# a library may include its own folder's headers and those of the libraries it uses, directly or
# through them; only platform/ may include the headers of the OS, the audio libraries or the
# terminal. Prints each offending line and exits 1; prints nothing and exits 0 when all is well.
# Usage: scripts/check_layers.sh [SOURCE_ROOT]   (default: the repository's src/)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
chain="$src/CMakeLists.txt"
[ -f "$chain" ] || { echo "check_layers: no $chain" >&2; exit 2; }

declare -A uses=()
while read -r name rest; do
  uses[$name]=$rest
done < <(sed -n 's/^keldora_layer(\([a-z_]*\)\( USES\)\{0,1\}\(.*\))$/\1 \3/p' "$chain")

# Everything a library may reach: itself and, transitively, what it uses.
reach() {
  local seen=" $1 " queue=("$1") next u
  while ((${#queue[@]})); do
    next=${queue[0]}; queue=("${queue[@]:1}")
    for u in ${uses[$next]-}; do
      [[ $seen == *" $u "* ]] && continue
      seen+="$u "; queue+=("$u")
    done
  done
  printf '%s' "$seen"
}

# Headers of the OS, the network, the audio libraries and the terminal: only platform/ includes them.
os_headers='^((unistd|fcntl|poll|termios|dirent|dlfcn|pthread|signal|pwd|sched|spawn|netdb|sys/.*|netinet/.*|arpa/.*|alsa/.*|pulse/.*|portaudio|sndfile|soxr|curses|ncurses|term)\.h|asio(\.hpp|/.*))$'

status=0
for dir in "$src"/*/; do
  lib=$(basename "$dir")
  if [ -z "${uses[$lib]+x}" ]; then
    echo "check_layers: src/$lib/ is not in the chain of $chain" >&2
    status=1
    continue
  fi
  allowed=$(reach "$lib")
  while IFS=: read -r file line text; do
    header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' <<<"$text")
    [ -n "$header" ] || continue
    case "$text" in
      *'"'*)
        top=${header%%/*}
        [ "$top" = "$header" ] && continue   # a header beside the file
        if [ -n "${uses[$top]+x}" ] && [[ $allowed != *" $top "* ]]; then
          echo "${file#"$src"/}:$line: $lib may not include $header ($lib uses:${uses[$lib]:- nothing})"
          status=1
        fi
        ;;
      *)
        if [ "$lib" != platform ] && [[ $header =~ $os_headers ]]; then
          echo "${file#"$src"/}:$line: only platform/ includes <$header>"
          status=1
        fi
        ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$dir" --include='*.h' --include='*.cpp' || true)
done
exit $status

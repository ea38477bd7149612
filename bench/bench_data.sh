# Sourced by the benchmarks that serve a synthetic release from nginx on loopback: the data
# folder, the free-space check and the release itself, written once for all of them.
# shellcheck shell=bash

# bytes_of <size>: "2g" -> bytes (k, m and g in either case; a bare number is bytes).
bytes_of() {
  local n=${1%[kKmMgG]} unit=${1##*[0-9]}
  case $unit in k | K) echo $((n << 10)) ;; m | M) echo $((n << 20)) ;; g | G) echo $((n << 30)) ;; *) echo "$n" ;; esac
}

# bench_work_dir <name>: sets `work` to a fresh folder below BENCH_DIR (default /var/tmp),
# loads the loopback nginx helpers, and on exit stops nginx (and whatever `bench_stop_extra`
# names, when a benchmark defines it) and removes the folder unless KEEP_BENCH_DIR is set.
bench_work_dir() {
  work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/$1.XXXXXX")
  chmod 755 "$work"  # nginx's workers read the channel as another user
  # shellcheck source=../scripts/nginx_loopback.sh
  . "$root/scripts/nginx_loopback.sh"
  trap bench_cleanup EXIT
}
bench_cleanup() {
  if declare -F bench_stop_extra >/dev/null; then bench_stop_extra; fi
  nginx_stop
  [ -n "${KEEP_BENCH_DIR:-}" ] || rm -rf "$work"
}

# require_free <who> <bytes> <size>: fails with a line naming the shortfall when the data
# folder has fewer than <bytes> free.
require_free() {
  local free
  free=$(df --output=avail -B1 "$work" | tail -1 | tr -d ' ')
  if [ "$free" -lt "$2" ]; then
    echo "$1: $work has $free bytes free, $2 needed for SIZE=$3" >&2
    return 1
  fi
}

# make_release <channel tool> <private key> <size> <files> <source folder> <channel folder>:
# a synthetic game folder of ~<files> files of mixed sizes and its signed channel.
make_release() {
  "$1" synth "$5" --bytes "$3" --files "$4" --seed 7 >/dev/null
  "$1" build "$5" "$6" --key "$2" --packs 8 --workers 2 >/dev/null
}

#!/usr/bin/env bash
# The release check of an installed, unchanged game folder against its peers over the same
# files, in one run, each timed as a whole program (start-up included, warm page cache):
#   cold state (no install state: every file is hashed)
#       vs  find <folder> -type f -print0 | xargs -0 -P<nproc> -n<batch> sha256sum
#   warm state (every file vouched for by the state: nothing is hashed)
#       vs  find <folder> -type f -print0 | xargs -0 stat --format=%s
# Prints each figure and the ratio check / peer (goals: cold at most 1.1, warm at most 1.2),
# and the check's own time inside the driver.
#
#   bench/check_bench.sh [build dir]     (default: build/release)
#
# Environment: SIZE_MIB (2048), FILES (1000), RUNS (5; the best run of each counts),
# BENCH_DIR (a folder for the 2 x SIZE_MIB of data; default: a new one under /tmp).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
size_mib=${SIZE_MIB:-2048}
files=${FILES:-1000}
runs=${RUNS:-5}
jobs=$(nproc)

if [ ! -x "$build/bench/check_driver" ]; then
  if [ "$build" = "$root/build/release" ]; then
    (cd "$root" && cmake --preset release >/dev/null &&
      cmake --build --preset release --target check_driver >/dev/null)
  else
    echo "no $build/bench/check_driver; build the bench targets first" >&2
    exit 1
  fi
fi
driver=$build/bench/check_driver

work=$(mktemp -d "${BENCH_DIR:-/tmp}/wn6-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
game=$work/game
mirror=$work/mirror

echo "making $files files, $size_mib MiB, and publishing them..." >&2
"$driver" make "$game" "$size_mib" "$files"
"$driver" publish "$game" "$mirror"
count=$(find "$game" -type f | wc -l)
# Enough batches for every processor, small enough that they end together.
batch=$(((count + jobs * 4 - 1) / (jobs * 4)))

now() { date +%s%N; }
# Best wall time of `runs` runs of a command, in milliseconds with one decimal (the warm
# figures are around ten milliseconds, so whole milliseconds would blur the ratio).
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end us
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    us=$(((end - start) / 1000))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}
# Best in-driver check time (first field of the driver's output), in milliseconds.
best_inner_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local ms
    ms=$("$driver" check "$game" "$mirror" "$@" | awk '{ printf "%.1f", $1 }')
    if [ -z "$best" ] || awk -v a="$ms" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$ms; fi
  done
  echo "$best"
}

sha_peer() { find "$game" -type f -print0 | xargs -0 -P"$jobs" -n"$batch" sha256sum; }
stat_peer() { find "$game" -type f -print0 | xargs -0 stat --format=%s; }
cold_check() { "$driver" check "$game" "$mirror" cold; }
warm_check() { "$driver" check "$game" "$mirror"; }

# Warm the page cache and check what each check does.
sha_peer >/dev/null
read -r _ cold_files cold_bytes < <(cold_check)
read -r _ warm_files warm_bytes < <(warm_check)
[ "$cold_files" -eq "$count" ] || { echo "cold check hashed $cold_files of $count files" >&2; exit 1; }
[ "$warm_files" -eq 0 ] || { echo "warm check hashed $warm_files files" >&2; exit 1; }

sha_ms=$(best_ms sha_peer)
cold_ms=$(best_ms cold_check)
stat_ms=$(best_ms stat_peer)
warm_ms=$(best_ms warm_check)
cold_inner=$(best_inner_ms cold)
warm_inner=$(best_inner_ms)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "folder: $count files, $((cold_bytes / 1048576)) MiB; $jobs processors; best of $runs runs"
printf 'cold  check %7.1f ms   sha256sum x%-3d %7.1f ms   ratio %s (goal <= 1.1)   in-driver %s ms\n' \
  "$cold_ms" "$jobs" "$sha_ms" "$(ratio "$cold_ms" "$sha_ms")" "$cold_inner"
printf 'warm  check %7.1f ms   stat           %7.1f ms   ratio %s (goal <= 1.2)   in-driver %s ms\n' \
  "$warm_ms" "$stat_ms" "$(ratio "$warm_ms" "$stat_ms")" "$warm_inner"

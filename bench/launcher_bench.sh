#!/usr/bin/env bash
# The launcher's headless modes against the update library alone, all measured in this one
# run, each timed as a whole program from start to exit:
#   1. `hWN6Launcher --update` of an empty game folder against the bench driver's update of
#      another empty folder (goal: ratio at most 1.1);
#   2. `hWN6Launcher --check` of the installed folder against the bench driver's check of
#      its own installed folder plus 1.5 times the start-to-exit time of a Qt Core program
#      that does nothing but start (goal: at most that sum, ratio at most 1). What the
#      launcher adds to the library's check should stay near the framework's own floor.
# The launcher is the build's test-key executable (it trusts the key pair generated into the
# build folder), copied into a folder of its own beside a "launcher.ini" that names the
# mirror: a synthetic release (wn6-build-channel synth: ~FILES files) signed with that
# generated key, served by nginx on a free loopback port. Runs alternate between the
# programs compared and the median of each counts.
#
#   bench/launcher_bench.sh            builds the release preset first
#
# Environment: SIZE (2g), FILES (1000), RUNS (7 updates each), CHECK_RUNS (21 checks each),
# BENCH_DIR (where the data goes; default /var/tmp), KEEP_BENCH_DIR (keep it at the end).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
size=${SIZE:-2g}
files=${FILES:-1000}
runs=${RUNS:-7}
check_runs=${CHECK_RUNS:-21}

for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "launcher_bench: needs $tool" >&2; exit 1; }
done

echo "building (release preset)..." >&2
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target hWN6Launcher_test_key wn6_bench_driver \
    wn6-build-channel qt_core_floor >/dev/null)
driver=$build/bench/wn6_bench_driver
floor=$build/bench/qt_core_floor
channel_tool=$build/tools/wn6-build-channel
private_key=$build/test_keys/launcher.pem
public_key=$build/test_keys/launcher_pub.pem

# shellcheck source=bench_data.sh
. "$root/bench/bench_data.sh"
# shellcheck source=../scripts/test_key_launcher.sh
. "$root/scripts/test_key_launcher.sh"
bench_work_dir wn6-launcher-bench

# timed <command...>: runs it and sets elapsed_ms and status. The clock is read by the shell
# itself on both sides (no helper process whose start-up would blur the short runs).
timed() {
  local t0=${EPOCHREALTIME/./}
  status=0
  "$@" || status=$?
  local t1=${EPOCHREALTIME/./}
  elapsed_ms=$(awk -v us=$((t1 - t0)) 'BEGIN { printf "%.1f", us / 1000 }')
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
json_field() { python3 -c "import json, sys; print(json.loads(sys.argv[1])$2)" "$1"; }

# The synthetic source, the channel (at most its size) and the two installed folders.
need=$(($(bytes_of "$size") * 4 + (1 << 30)))
require_free launcher_bench "$need" "$size"

echo "making a $size release of ~$files files..." >&2
make_release "$channel_tool" "$private_key" "$size" "$files" "$work/source" "$work/channel"
count=$(find "$work/source" -type f | wc -l)
nginx_serve "$work/channel" "$work/nginx" || exit 1

# The launcher in a folder of its own; its game folder is the default "Game" beside it. The
# fallback and the status address on the same server keep every request on loopback.
launcher_dir=$work/launcher
launcher=$launcher_dir/hWN6Launcher
place_test_key_launcher "$build" "$launcher_dir" "$NGINX_URL"
launcher_game=$launcher_dir/Game
# The launcher's default number of range requests at once.
parallel=6
driver_game=$work/driver-game

# Each run prints its time in milliseconds; its output goes to $work/last.out.
launcher_run() {
  timed "$launcher" "$1" >"$work/last.out" 2>"$work/last.err"
  if [ "$status" -ne 0 ]; then
    echo "launcher $1 ended with $status:" >&2
    cat "$work/last.out" "$work/last.err" >&2
    exit 1
  fi
  echo "$elapsed_ms"
}
driver_run() {
  timed "$driver" "$1" --url "$NGINX_URL" --folder "$driver_game" --key "$public_key" \
    --parallel "$parallel" >"$work/last.out"
  if [ "$status" -ne 0 ] || [ "$(json_field "$(cat "$work/last.out")" '["result"]')" != ok ]; then
    echo "driver $1 failed: $(cat "$work/last.out")" >&2
    exit 1
  fi
  echo "$elapsed_ms"
}
floor_run() {
  timed "$floor"
  echo "$elapsed_ms"
}
fresh() { rm -rf "$1"; sync; }

# 1: updates of empty folders, alternating which program goes first.
: >"$work/launcher_update" && : >"$work/driver_update"
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    fresh "$launcher_game" && launcher_run --update >>"$work/launcher_update"
    fresh "$driver_game" && driver_run update >>"$work/driver_update"
  else
    fresh "$driver_game" && driver_run update >>"$work/driver_update"
    fresh "$launcher_game" && launcher_run --update >>"$work/launcher_update"
  fi
done
diff -r -x .hwn6 "$work/source" "$launcher_game" >/dev/null ||
  { echo "launcher_bench: the launcher's folder differs from the release" >&2; exit 1; }
# 2: checks of the installed folders and the Qt floor, alternating.
launcher_run --check >/dev/null
grep -qx 'state: Ready, installed r1, latest r1' "$work/last.out" ||
  { echo "launcher_bench: --check did not find the folder up to date:" >&2; cat "$work/last.out" >&2; exit 1; }
: >"$work/launcher_check" && : >"$work/driver_check" && : >"$work/floor"
for _ in $(seq "$check_runs"); do
  launcher_run --check >>"$work/launcher_check"
  driver_run check >>"$work/driver_check"
  floor_run >>"$work/floor"
done

launcher_update=$(median <"$work/launcher_update")
driver_update=$(median <"$work/driver_update")
launcher_check=$(median <"$work/launcher_check")
driver_check=$(median <"$work/driver_check")
floor_ms=$(median <"$work/floor")
budget=$(awk -v d="$driver_check" -v f="$floor_ms" 'BEGIN { printf "%.1f", d + 1.5 * f }')

echo "release: $size in $count files; $(nproc) cores; medians of $runs updates and" \
  "$check_runs checks each, alternating"
echo "1. --update of an empty folder ${launcher_update} ms vs the driver's update" \
  "${driver_update} ms: ratio $(ratio "$launcher_update" "$driver_update") (goal at most 1.1)"
echo "2. --check of the installed folder ${launcher_check} ms vs the driver's check" \
  "${driver_check} ms + 1.5 x Qt Core start-to-exit ${floor_ms} ms = ${budget} ms:" \
  "ratio $(ratio "$launcher_check" "$budget") (goal at most 1)"

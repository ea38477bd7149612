#!/usr/bin/env bash
# Frame times of the launcher's window on its UI thread while the real engine installs the
# install benchmark's release (a synthetic SIZE channel of ~FILES files, signed with the
# build's generated test key and served by nginx on a free loopback port), against the same
# window idle, both measured in the same run of the launcher with an animation running in
# both. The launcher is the build's test-key executable in a folder of its own, beside a
# "launcher.ini" that names the mirror and a status document with news on the same server;
# it runs on a virtual X server of its own (xvfb-run, 96 DPI) with bench/frame_probe.cpp
# preloaded, which animates a corner of the window, stamps every presented frame, measures
# IDLE_SECONDS of the idle first-run window, presses Install and measures until the window
# says Play, then closes the window. The worst gaps also tell how much CPU the UI thread
# used in them and how long it waited for a CPU while ready (the scheduler's run queue): a
# long gap with little CPU is waiting, not work on the UI thread. Goal: in each run the worst gap
# between frames during the install at most 1.5 times the worst gap while idle; the medians
# of RUNS runs are shown.
#
#   bench/frame_bench.sh            builds the release preset first
#
# Environment: SIZE (2g), FILES (1000), RUNS (3), IDLE_SECONDS (10), BENCH_DIR (where the
# data goes; default /var/tmp), KEEP_BENCH_DIR (keep it at the end).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
size=${SIZE:-2g}
files=${FILES:-1000}
runs=${RUNS:-3}
idle_seconds=${IDLE_SECONDS:-10}

for tool in nginx curl python3 xvfb-run; do
  command -v "$tool" >/dev/null || { echo "frame_bench: needs $tool" >&2; exit 1; }
done

echo "building (release preset)..." >&2
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target hWN6Launcher_test_key wn6-build-channel \
    frame_probe >/dev/null)
channel_tool=$build/tools/wn6-build-channel
private_key=$build/test_keys/launcher.pem

# shellcheck source=bench_data.sh
. "$root/bench/bench_data.sh"
# shellcheck source=../scripts/test_key_launcher.sh
. "$root/scripts/test_key_launcher.sh"
bench_work_dir wn6-frame-bench

# The synthetic source, the channel (at most its size) and the installed folder.
need=$(($(bytes_of "$size") * 3 + (1 << 30)))
require_free frame_bench "$need" "$size"

echo "making a $size release of ~$files files..." >&2
make_release "$channel_tool" "$private_key" "$size" "$files" "$work/source" "$work/channel"
count=$(find "$work/source" -type f | wc -l)
# The status and news the window shows, as a player would see them.
cat >"$work/channel/status.json" <<EOF
{"online": true, "players_online": 3,
 "news": [
  {"id": 1, "category": "update", "title": "Release r1 is out", "date": "2026-10-01T12:00:00Z",
   "summary": "A synthetic release of $count files.",
   "body": "Installed from the **loopback** mirror.\n\n- every byte verified\n- nothing leaves the machine"},
  {"id": 2, "category": "event", "title": "Benchmark weekend", "date": "2026-09-30T09:00:00Z",
   "summary": "Frames while installing."}]}
EOF
nginx_serve "$work/channel" "$work/nginx" || exit 1

launcher_dir=$work/launcher
place_test_key_launcher "$build" "$launcher_dir" "$NGINX_URL"
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"

field() { python3 -c "import json, sys; print(json.loads(sys.argv[1])$2)" "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

: >"$work/idle" && : >"$work/install" && : >"$work/ratios"
for run in $(seq "$runs"); do
  echo "run $run of $runs: ${idle_seconds}s idle, then the install..." >&2
  rm -rf "$launcher_dir/Game"
  sync
  out=$work/probe-$run.json
  rm -f "$out"
  status=0
  XDG_RUNTIME_DIR=$work/runtime HOME=$work/home QT_QPA_PLATFORM=xcb \
    QT_ENABLE_HIGHDPI_SCALING=0 WN6_FRAME_PROBE=$out \
    WN6_FRAME_PROBE_IDLE_MS=$((idle_seconds * 1000)) \
    xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" \
    env LD_PRELOAD="$build/bench/frame_probe.so" "$launcher_dir/hWN6Launcher" \
    >"$work/launcher.out" 2>&1 || status=$?
  line=$(cat "$out" 2>/dev/null || echo '{"outcome": "no report"}')
  if [ "$status" -ne 0 ] || [ "$(field "$line" '["outcome"]')" != Ready ]; then
    echo "frame_bench: run $run ended with $status: $line" >&2
    cat "$work/launcher.out" >&2
    tail -20 "$launcher_dir/hWN6Launcher.log" >&2 || true
    exit 1
  fi
  idle=$(field "$line" '["idle"]["worst_gap_ms"]')
  install=$(field "$line" '["install"]["worst_gap_ms"]')
  echo "$idle" >>"$work/idle"
  echo "$install" >>"$work/install"
  ratio "$install" "$idle" >>"$work/ratios" && echo >>"$work/ratios"
  # One window's figures: its length, frames, gaps and the most UI-thread CPU in one gap.
  figures() {
    echo "$(field "$line" "[\"$1\"][\"ms\"]") ms, $(field "$line" "[\"$1\"][\"frames\"]") frames," \
      "worst gap $(field "$line" "[\"$1\"][\"worst_gap_ms\"]") ms (median" \
      "$(field "$line" "[\"$1\"][\"median_gap_ms\"]"), p99 $(field "$line" "[\"$1\"][\"p99_gap_ms\"]")," \
      "UI thread CPU at most $(field "$line" "[\"$1\"][\"most_ui_cpu_in_a_gap_ms\"]") ms in a gap)"
  }
  echo "run $run: idle $(figures idle); install $(figures install): ratio $(ratio "$install" "$idle");" \
    "worst gaps [ms, at ms, UI thread CPU ms, UI thread run-queue ms] idle $(field "$line" '["idle"]["worst"]')," \
    "install $(field "$line" '["install"]["worst"]')"
done

echo "release: $size in $count files; $(nproc) cores; $runs runs, each ${idle_seconds}s idle" \
  "then the install, in one launcher process"
echo "worst frame gap while installing $(median <"$work/install") ms vs idle" \
  "$(median <"$work/idle") ms (medians); ratio per run $(tr '\n' ' ' <"$work/ratios")" \
  "(goal at most 1.5 in each run)"

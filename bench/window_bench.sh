#!/usr/bin/env bash
# Spawn to first frame of the launcher's window against the smallest Qt Quick window on the
# same Qt and backend (Software scene graph, basic render loop), measured in this one run on a
# virtual X server of its own (xvfb-run, 96 DPI): `hWN6Launcher --fake` (the simulated engine,
# so no endpoint discovery waits) in a folder of its own, and bench/minimal_quick_window.
# Runs alternate between the two and the median of each counts; goal: the launcher's median
# at most 1.5 times the minimal window's. Then, for information, the same against
# bench/templates_quick_window, the smallest window on the launcher's own stack (a
# `QApplication` and one button of the Quick Controls templates); the exit status is the
# goal's.
#
#   bench/window_bench.sh            builds the release preset first
#
# Environment: RUNS (11 each), BENCH_DIR (where the copy goes; default a temporary folder).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
runs=${RUNS:-11}

command -v xvfb-run >/dev/null || { echo "window_bench: needs xvfb-run" >&2; exit 1; }

echo "building (release preset)..." >&2
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release -j4 --target hWN6Launcher_test_key minimal_quick_window \
    templates_quick_window first_frame_probe >/dev/null)

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/wn6-window-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$build/app/test_key/hWN6Launcher" "$work/"
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"

export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home QT_QPA_PLATFORM=xcb \
  QT_ENABLE_HIGHDPI_SCALING=0
title="hWN6 Launcher (simulated updates)"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" \
  "$build/bench/first_frame_probe" "$runs" 1.5 \
  "$title" -- "$work/hWN6Launcher" --fake -- \
  "minimal Qt Quick window" -- "$build/bench/minimal_quick_window" "minimal Qt Quick window" ||
  status=$?
echo "for information, against the smallest window on the launcher's own stack:"
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" \
  "$build/bench/first_frame_probe" "$runs" 1.5 \
  "$title" -- "$work/hWN6Launcher" --fake -- \
  "Quick templates window" -- "$build/bench/templates_quick_window" "Quick templates window" ||
  true
exit "$status"

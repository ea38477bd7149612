#!/usr/bin/env bash
# The launcher's main job on a built-in demo: publishes a small release channel signed with this
# build's generated test key, serves it with nginx on loopback, and runs the launcher built with
# the test keys (a copy in a temporary folder, a "launcher.ini" beside it naming the mirror).
# With a display (DISPLAY or WAYLAND_DISPLAY) that is the launcher's window; without one the
# command line: check, install, a second release that changes, adds and removes a file, update,
# check again.
# Every line below a "==" heading is the launcher's own output. Nothing is left running when
# it ends, also on Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target wn6-build-channel \
  hWN6Launcher_test_key >/dev/null

bin=build/release
key=$bin/test_keys/launcher.pem
source scripts/nginx_loopback.sh
source scripts/test_key_launcher.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/wn6-demo-XXXXXX")
# nginx's workers run as another user and must read the mirror.
chmod 755 "$work"
cleanup() {
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
# Ctrl+C reaches the launcher too, which ends its run first (an update with exit 3); then the
# demo leaves through the EXIT trap.
trap 'exit 130' INT
trap 'exit 143' TERM

step() { printf '\n== %s\n' "$1"; }
# Runs the launcher and insists on the exit code the step expects. Its standard output is
# shown; the log it echoes to standard error only when the step went wrong.
launcher() {
  local expect=$1 code=0
  shift
  "$work/launcher/hWN6Launcher" "$@" 2>"$work/stderr.txt" || code=$?
  if [ "$code" -ne "$expect" ]; then
    cat "$work/stderr.txt" >&2
    echo "demo: hWN6Launcher $* ended with $code, expected $expect" >&2
    exit 1
  fi
}
publish() {
  "$bin/tools/wn6-build-channel" build "$work/src" "$work/mirror" --key "$key" --packs 2 "$@" \
    >/dev/null
}

"$bin/tools/wn6-build-channel" synth "$work/src" --bytes 24m --files 40 --seed 1 >/dev/null
publish --release-id r1 --sequence 1
nginx_serve "$work/mirror" "$work/nginx"

# The fallback and the status service are the same server, so nothing leaves the machine.
place_test_key_launcher "$bin" "$work/launcher" "$NGINX_URL"
# The server status and news the launcher shows.
cat >"$work/mirror/status.json" <<EOF
{"online": true, "players_online": 3,
 "news": [
  {"id": 1, "category": "update", "title": "Release r1 is out", "date": "2026-10-01T12:00:00Z",
   "summary": "The demo channel serves a signed release of 40 files.",
   "body": "The launcher installs it from the **loopback** mirror.\n\n- every byte verified\n- nothing leaves the machine"},
  {"id": 2, "category": "event", "title": "Demo weekend", "date": "2026-09-30T09:00:00Z",
   "summary": "Install, play, update: all on this machine."}]}
EOF
echo "release r1 (40 files, 24 MiB) on $NGINX_URL, launcher in $work/launcher"

# With a display the demo is the launcher's window on this channel: install, repair and check
# from there, and close the window to end the demo.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  step "hWN6Launcher: the window on release r1 (close it to end the demo)"
  launcher 0
  exit 0
fi

step "hWN6Launcher --check: nothing installed (exit 10)"
launcher 10 --check
step "hWN6Launcher --update: installs release r1"
launcher 0 --update

# The entry point (wn6.exe) stays; the first other file changes, the last one goes.
victim=$(cd "$work/src" && find . -type f ! -name wn6.exe | sort | head -n 1)
gone=$(cd "$work/src" && find . -type f ! -name wn6.exe | sort | tail -n 1)
head -c 300000 /dev/urandom >"$work/src/$victim"
head -c 100000 /dev/urandom >"$work/src/new_file.bin"
rm "$work/src/$gone"
publish --release-id r2 --sequence 2 --remove "${gone#./}"
echo
echo "release r2: ${victim#./} changed, new_file.bin added, ${gone#./} removed"

step "hWN6Launcher --update: fetches only what changed"
launcher 0 --update
step "hWN6Launcher --check: up to date (exit 0)"
launcher 0 --check

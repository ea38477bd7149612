#!/bin/sh
# Runs a command on an X server of its own: Xvfb picks a free display itself (-displayfd), so
# test runs side by side never race for one, as `xvfb-run -a` can. Scale 1, 96 DPI.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
tries=0
until [ -s "$dir/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
# No session bus: the tests talk to nothing of a desktop session but their own X server.
# Under ThreadSanitizer, Qt and the desktop libraries beneath it are not instrumented: their
# own threads (X events, the accessibility bus, the QML loader, the thread pool) hand memory
# over through code the sanitizer cannot see, so what they do inside is not judged. Every
# access of the launcher's own code still is.
DBUS_SESSION_BUS_ADDRESS=disabled: TSAN_OPTIONS="ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}" \
  DISPLAY=":$(head -n 1 "$dir/display")" QT_QPA_PLATFORM=xcb "$@"
code=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $code

# Sourced by the demo and the benchmarks: the launcher built with the test keys, copied into a
# folder of its own beside a "launcher.ini" that points it at one server for everything.
#   place_test_key_launcher <build folder> <launcher folder> <server URL>
# copies <build folder>/app/test_key/hWN6Launcher into <launcher folder> (made when missing)
# and names <server URL> ("http://127.0.0.1:<port>/") as its mirror and fallback, and
# "<server URL>status.json" as its status service, so no request leaves that server.
# shellcheck shell=bash

place_test_key_launcher() {
  mkdir -p "$2"
  cp "$1/app/test_key/hWN6Launcher" "$2/"
  printf '[urls]\nmirror = %s\nfallback = %s\nstatus = %sstatus.json\n' "$3" "$3" "$3" \
    >"$2/launcher.ini"
}

#!/usr/bin/env bash
# The launcher's main job on a built-in demo: publishes a small signed release channel in a
# temporary folder, installs it into an empty game folder, publishes an update that changes,
# adds and removes files, updates the folder, damages it and repairs it. Each step prints
# one JSON line from the update library. No network is used: the mirror is a local folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target wn6-keygen wn6-build-channel \
  wn6_bench_driver >/dev/null

bin=build/release
work=$(mktemp -d "${TMPDIR:-/tmp}/wn6-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$1"; }
run() { "$bin/bench/wn6_bench_driver" "$@" --url "file://$work/mirror/" --folder "$work/game" \
          --key "$work/demo.pub"; }

step "a signing key and a release of 40 files (release r1)"
"$bin/tools/wn6-keygen" "$work/demo.pem" "$work/demo.pub"
"$bin/tools/wn6-build-channel" synth "$work/src" --bytes 24m --files 40 --seed 1
"$bin/tools/wn6-build-channel" build "$work/src" "$work/mirror" --key "$work/demo.pem" \
  --release-id r1 --sequence 1 --packs 2

step "check of the empty game folder"
run check
step "install"
run update
step "check again: up to date"
run check

step "release r2: one file changed, one added, one removed"
victim=$(cd "$work/src" && find . -type f | sort | head -n 1)
gone=$(cd "$work/src" && find . -type f | sort | tail -n 1)
head -c 300000 /dev/urandom >"$work/src/$victim"
head -c 100000 /dev/urandom >"$work/src/new_file.bin"
rm "$work/src/$gone"
"$bin/tools/wn6-build-channel" build "$work/src" "$work/mirror" --key "$work/demo.pem" \
  --release-id r2 --sequence 2 --packs 2 --remove "${gone#./}"
step "update: fetches only what changed"
run update

step "damage the folder, then repair it"
printf 'broken' >"$work/game/$victim"
run repair
step "final check"
run check

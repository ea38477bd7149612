#!/usr/bin/env bash
# The launcher's download speed limit end to end, all measured in this one run against nginx
# on loopback (far faster than either limit):
#   1. a SIZE release installed through the launcher's game updater at 16 MiB/s and at
#      64 MiB/s: the download phase's rate against the set rate (goal: within 3%);
#   2. the same install with no limit, through the throttled source against the bare HTTP
#      source, alternating, best of RUNS each (goal: at most 1.05x).
#
#   bench/throttle_bench.sh            builds the release preset first
#
# Environment: SIZE (256m), FILES (200), RUNS (5), PARALLEL (6), BENCH_DIR (where the data
# goes; default /var/tmp).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
size=${SIZE:-256m}
files=${FILES:-200}
runs=${RUNS:-5}
parallel=${PARALLEL:-6}

for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "throttle_bench: needs $tool" >&2; exit 1; }
done

echo "building (release preset)..." >&2
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target wn6_throttle_driver wn6-build-channel wn6-keygen >/dev/null)
driver=$build/bench/wn6_throttle_driver
channel_tool=$build/tools/wn6-build-channel

# shellcheck source=bench_data.sh
. "$root/bench/bench_data.sh"
bench_work_dir wn6-throttle-bench

json_field() { python3 -c "import json, sys; print(json.loads(sys.argv[1])$2)" "$1"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }
mib() { python3 -c "import sys; print(f'{float(sys.argv[1]) / 2**20:.2f}')" "$1"; }
smaller() { python3 -c "import sys; print(min(float(a) for a in sys.argv[1:]))" "$@"; }

"$build/tools/wn6-keygen" "$work/key.pem" "$work/key.pub"
echo "making a $size release of ~$files files..." >&2
make_release "$channel_tool" "$work/key.pem" "$size" "$files" "$work/source" "$work/channel"

nginx_serve "$work/channel" "$work/nginx" || exit 1
base_url=$NGINX_URL

# install <driver options...>: a fresh install into $work/game; prints the driver's JSON line.
install() {
  rm -rf "$work/game"
  local line
  line=$("$driver" --url "$base_url" --folder "$work/game" --key "$work/key.pub" \
    --parallel "$parallel" "$@")
  [ "$(json_field "$line" '["result"]')" = ok ] || { echo "install failed: $line" >&2; exit 1; }
  echo "$line"
}

echo "1. limited installs of $size ($parallel range requests at once):"
for limit_mib in 16 64; do
  line=$(install --limit "${limit_mib}m")
  rate=$(json_field "$line" '["download_rate"]')
  set_rate=$((limit_mib << 20))
  echo "   limit $limit_mib MiB/s: download phase $(mib "$rate") MiB/s over" \
    "$(json_field "$line" '["download_seconds"]') s: ratio $(ratio "$rate" "$set_rate")" \
    "(goal 0.97 to 1.03)"
done

bare=()
throttled=()
for _ in $(seq "$runs"); do
  bare+=("$(json_field "$(install --bare)" '["download_seconds"]')")
  throttled+=("$(json_field "$(install)" '["download_seconds"]')")
done
best_bare=$(smaller "${bare[@]}")
best_throttled=$(smaller "${throttled[@]}")
echo "2. unlimited, best of $runs: throttled source ${best_throttled}s vs bare source" \
  "${best_bare}s (runs: ${throttled[*]} / ${bare[*]}): ratio $(ratio "$best_throttled" "$best_bare")" \
  "(goal at most 1.05)"

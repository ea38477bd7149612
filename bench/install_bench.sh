#!/usr/bin/env bash
# The install road end to end against its peers, all measured in this one run (medians of
# RUNS alternating runs unless said otherwise; every figure also printed as a ratio):
#   1. a fresh install (PARALLEL range requests at once) against the best pipeline of
#      standard tools doing the same work: aria2c fetching the packs over parallel
#      connections, then zstd -d of every frame into its file on all cores, then sha256sum of
#      the files on all cores (one run; goal: faster than the pipeline, ratio below 1);
#   2. the same install against the machine's limit, the slower of: wn6_install_limit (the
#      install's own work in-process on every core: libzstd, OpenSSL's SHA-256, twins written
#      through opened folders, the volume flushed; best of three) and a bulk fetch of the
#      pack bytes with curl (goal: ratio at most 1.3);
#   3. a repair of 1% damaged files: bytes fetched against the compressed frames that hold
#      them (goal: at most 1.02);
#   4. peak memory of a fresh install at 1, PARALLEL and 16 downloads, and of a BIG_SIZE
#      release (goals: 16 within 1.1x of 1, BIG_SIZE within 1.1x of SIZE, all under 64 MiB);
#   5. SMALL_FILES small files (SMALL_SIZE in all): the install against wn6_install_limit on
#      the same release, and its peak memory against the decoded manifest's size (goals: at
#      most 1.3x, at most 3x);
#   6. through wn6_delay_proxy (PROXY_RTT_MS round trip, PROXY_RATE bytes per second) in
#      front of nginx: the install's download rate with PARALLEL downloads against one bulk
#      fetch of the same pack bytes through the same proxy (goal: at least 0.9).
# The releases are synthetic (wn6-build-channel synth: ~FILES files of mixed sizes) and are
# served by nginx on a free loopback port, started with a temporary configuration and
# stopped at the end.
#
#   bench/install_bench.sh            builds the release preset first
#
# Environment: SIZE (2g), BIG_SIZE (8g), FILES (1000), PARALLEL (6), RUNS (3),
# SMALL_FILES (100000; 0 skips part 5), SMALL_SIZE (400m), PROXY_RTT_MS (50),
# PROXY_RATE (100000000), PROXY_RUNS (RUNS; 0 skips part 6), BENCH_DIR (where the data goes;
# default /var/tmp). BIG_SIZE is scaled down, with a note, when the disk cannot hold it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
size=${SIZE:-2g}
big_size=${BIG_SIZE:-8g}
files=${FILES:-1000}
parallel=${PARALLEL:-6}
runs=${RUNS:-3}
small_files=${SMALL_FILES:-100000}
small_size=${SMALL_SIZE:-400m}
proxy_rtt_ms=${PROXY_RTT_MS:-50}
proxy_rate=${PROXY_RATE:-100000000}
proxy_runs=${PROXY_RUNS:-$runs}
cores=$(nproc)

for tool in nginx aria2c zstd sha256sum curl python3; do
  command -v "$tool" >/dev/null || { echo "install_bench: needs $tool" >&2; exit 1; }
done

echo "building (release preset)..." >&2
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target wn6_bench_driver wn6_install_limit wn6_delay_proxy \
    wn6-build-channel wn6-keygen >/dev/null)
driver=$build/bench/wn6_bench_driver
limit_tool=$build/bench/wn6_install_limit
proxy_tool=$build/testing/wn6_delay_proxy
channel_tool=$build/tools/wn6-build-channel

# shellcheck source=bench_data.sh
. "$root/bench/bench_data.sh"
bench_work_dir wn6-install-bench
PROXY_PID=""
proxy_stop() {
  if [ -n "$PROXY_PID" ]; then
    kill "$PROXY_PID" 2>/dev/null || true
    wait "$PROXY_PID" 2>/dev/null || true
    PROXY_PID=""
  fi
}
bench_stop_extra() { proxy_stop; }

free_bytes() { df --output=avail -B1 "$work" | tail -1 | tr -d ' '; }
now() { date +%s.%N; }
seconds_since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$(now)"; }
json_field() { python3 -c "import json, sys; print(json.loads(sys.argv[1])$2)" "$1"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }
round2() { python3 -c "import sys; print(f'{float(sys.argv[1]):.2f}')" "$1"; }
median() { python3 -c "import statistics, sys; print(f'{statistics.median(float(a) for a in sys.argv[1:]):.2f}')" "$@"; }
larger() { python3 -c "import sys; print(max(sys.argv[1:], key=float))" "$@"; }
mib() { python3 -c "import sys; print(f'{float(sys.argv[1]) / 2**20:.1f}')" "$1"; }
mb_per_s() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]) / 1e6:.1f}')" "$1" "$2"; }
human() { python3 -c "import sys; n = int(sys.argv[1]); print(f'{n / 2**30:.1f} GiB' if n >= 2**30 else f'{n / 2**20:.0f} MiB')" "$1"; }

# Every needed byte: the synthetic source, the channel (at most its size), an install and
# the pipeline's packs and files.
need=$(($(bytes_of "$size") * 5 + (1 << 30)))
require_free install_bench "$need" "$size"

"$build/tools/wn6-keygen" "$work/key.pem" "$work/key.pub"

# publish <name> <size> <files>: a synthetic game folder and its channel below $work/<name>.
publish() {
  echo "making a $(human "$(bytes_of "$2")") release of ~$3 files..." >&2
  make_release "$channel_tool" "$work/key.pem" "$2" "$3" "$work/$1/source" "$work/$1/channel"
}

# Serves $work/<name>/channel on a free loopback port; sets base_url and nginx_port.
serve() {
  nginx_serve "$work/$1/channel" "$work/nginx-$1" || exit 1
  base_url=$NGINX_URL
  nginx_port=${base_url##*:}
  nginx_port=${nginx_port%/}
}

# proxy_serve <upstream port>: wn6_delay_proxy in front of it; sets proxy_url.
proxy_serve() {
  proxy_stop
  local port_file=$work/proxy.port
  rm -f "$port_file"
  "$proxy_tool" --upstream "$1" --rtt-ms "$proxy_rtt_ms" --rate "$proxy_rate" >"$port_file" &
  PROXY_PID=$!
  local _
  for _ in $(seq 100); do
    [ -s "$port_file" ] && break
    sleep 0.05
  done
  [ -s "$port_file" ] || { echo "install_bench: wn6_delay_proxy did not start" >&2; exit 1; }
  proxy_url=http://127.0.0.1:$(head -1 "$port_file")/
}

# install <name> [url] [parallel]: a fresh install into $work/<name>/game; prints the
# driver's JSON line and fails the benchmark when the install failed.
install() {
  rm -rf "$work/$1/game"
  sync
  local line
  line=$("$driver" update --url "${2:-$base_url}" --folder "$work/$1/game" --key "$work/key.pub" \
    --parallel "${3:-$parallel}") || true
  [ "$(json_field "$line" '["result"]')" = ok ] || { echo "install failed: $line" >&2; exit 1; }
  echo "$line"
}

# limit <name>: wn6_install_limit on the release of <name> (best of three); its seconds.
limit() {
  local line
  line=$("$limit_tool" --channel "$work/$1/channel" --folder "$work/$1/limit" --runs 3)
  rm -rf "$work/$1/limit"
  json_field "$line" '["seconds"]'
}

# pack_urls <base url>: the URLs of the release's packs, one a line.
pack_urls() {
  awk -F '\t' -v base="$1" '$1 != "-" { print base "packs/" $1 ".pack" }' "$work/frames" | sort -u
}

# bulk_fetch <urls file>: every pack at once, as fast as curl fetches them; its seconds.
bulk_fetch() {
  sync
  local t0
  t0=$(now)
  xargs -P 16 -n 1 curl -s -o /dev/null <"$1"
  seconds_since "$t0"
}

# one_fetch <urls file>: the packs one after the other over one connection; its seconds.
one_fetch() {
  local args=() url t0
  while read -r url; do args+=(-o /dev/null "$url"); done <"$1"
  t0=$(now)
  curl -s "${args[@]}"
  seconds_since "$t0"
}

# The frames of the release as tab-separated lines "<pack> <offset> <csize> <sha256> <path>".
frames() {
  zstd -dc "$work/$1/channel"/manifests/*.json.zst | python3 -c '
import json, sys
for f in json.load(sys.stdin)["files"]:
    print("\t".join([f["pack"] or "-", str(f["offset"]), str(f["csize"]), f["sha256"], f["path"]]))'
}

# The bytes of the channel's documents that every install fetches besides the packs.
document_bytes() {
  echo $(($(stat -c %s "$work/$1/channel"/manifests/*.json.zst) +
    $(stat -c %s "$work/$1/channel/channels/live/release.json") +
    $(stat -c %s "$work/$1/channel/channels/live/release.json.sig")))
}

# decode <packs folder> <out folder> <frames file>: every frame into its file, on all cores.
decode() {
  python3 - "$1" "$2" "$3" "$cores" <<'EOF'
import os, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
packs, out, listing, cores = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
jobs = []
for line in open(listing):
    pack, offset, csize, _, path = line.rstrip("\n").split("\t")
    target = os.path.join(out, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if pack == "-":
        open(target, "wb").close()
        continue
    jobs.append((os.path.join(packs, pack + ".pack"), int(offset), int(csize), target))
def run(job):
    pack, offset, csize, target = job
    subprocess.run(f"dd if='{pack}' iflag=skip_bytes,count_bytes skip={offset} count={csize} "
                   f"bs=1M status=none | zstd -dq -o '{target}'", shell=True, check=True)
with ThreadPoolExecutor(cores) as pool:
    list(pool.map(run, jobs))
EOF
}

# hash_check <folder> <frames file>: every file's SHA-256 with sha256sum on all cores,
# checked against the manifest.
hash_check() {
  (cd "$1" && awk -F '\t' '{ print $4 "  " $5 }' "$2" |
    split -n "r/$cores" --filter="sha256sum -c --quiet --status" -)
}

publish main "$size" "$files"
serve main
frames main >"$work/frames"
pack_urls "$base_url" >"$work/urls"
pack_bytes=$(awk -F '\t' '$1 != "-" { print $1 }' "$work/frames" | sort -u |
  sed "s|.*|$work/main/channel/packs/&.pack|" | xargs stat -c %s | awk '{ s += $1 } END { print s }')

# 1 and 2: our install, the machine's limit and the bulk fetch, alternating.
ours_runs=()
peak_runs=()
limit_runs=()
fetch_runs=()
for run in $(seq "$runs"); do
  echo "fresh install, limit and bulk fetch: run $run of $runs..." >&2
  ours=$(install main)
  if [ "$run" = 1 ]; then
    diff -r -x .hwn6 "$work/main/source" "$work/main/game" >/dev/null ||
      { echo "install_bench: the installed folder differs from the release" >&2; exit 1; }
  fi
  rm -rf "$work/main/game"
  ours_runs+=("$(json_field "$ours" '["seconds"]')")
  peak_runs+=("$(json_field "$ours" '["peak_memory_mib"]')")
  limit_runs+=("$(limit main)")
  fetch_runs+=("$(bulk_fetch "$work/urls")")
done
ours_s=$(median "${ours_runs[@]}")
peak_default=$(median "${peak_runs[@]}")
limit_program_s=$(median "${limit_runs[@]}")
limit_fetch_s=$(median "${fetch_runs[@]}")
limit_s=$(larger "$limit_program_s" "$limit_fetch_s")

echo "aria2c + zstd -d + sha256sum pipeline (one run)..." >&2
pipeline=$work/pipeline
mkdir -p "$pipeline/packs"
sync
t0=$(now)
aria2c -q -d "$pipeline/packs" -i "$work/urls" -j "$parallel" -x 16 -s 16 -k 1M \
  --file-allocation=none --allow-overwrite=true
fetch_s=$(seconds_since "$t0")
t0=$(now)
decode "$pipeline/packs" "$pipeline/game" "$work/frames"
decode_s=$(seconds_since "$t0")
t0=$(now)
hash_check "$pipeline/game" "$work/frames"
hash_s=$(seconds_since "$t0")
pipeline_s=$(python3 -c "print(f'{$fetch_s + $decode_s + $hash_s:.2f}')")
rm -rf "$pipeline"

# 3: repair of 1% of the files, damaged in place (same size, other bytes).
echo "repair of 1% damaged files..." >&2
install main >/dev/null
damaged=$(awk -F '\t' '$1 != "-" && $3 > 0' "$work/frames" | awk 'NR % 100 == 1')
frame_bytes=0
while IFS=$'\t' read -r _ _ csize _ path; do
  printf 'damaged' | dd of="$work/main/game/$path" conv=notrunc status=none
  frame_bytes=$((frame_bytes + csize))
done <<<"$damaged"
damaged_count=$(wc -l <<<"$damaged")
repair=$("$driver" repair --url "$base_url" --folder "$work/main/game" --key "$work/key.pub" \
  --parallel "$parallel") || true
[ "$(json_field "$repair" '["result"]')" = ok ] || { echo "repair failed: $repair" >&2; exit 1; }
repair_fetched=$(json_field "$repair" '["bytes_fetched"]')
repair_frames_fetched=$((repair_fetched - $(document_bytes main)))
rm -rf "$work/main/game"

# 4 (first half): peak memory at one and at sixteen downloads.
echo "peak memory at 1 and 16 downloads..." >&2
peak_one=$(json_field "$(install main "$base_url" 1)" '["peak_memory_mib"]')
peak_sixteen=$(json_field "$(install main "$base_url" 16)" '["peak_memory_mib"]')
rm -rf "$work/main/game"

# 6: through the delaying proxy: the install's download phase against one bulk fetch.
proxy_line=""
if [ "$proxy_runs" -gt 0 ]; then
  proxy_serve "$nginx_port"
  pack_urls "$proxy_url" >"$work/proxy-urls"
  install_rates=()
  fetch_rates=()
  for run in $(seq "$proxy_runs"); do
    echo "through the delaying proxy: run $run of $proxy_runs..." >&2
    line=$(install main "$proxy_url")
    downloaded=$(($(json_field "$line" '["bytes_fetched"]') - $(document_bytes main)))
    install_rates+=("$(mb_per_s "$downloaded" "$(json_field "$line" '["phases"]["Downloading"]')")")
    fetch_rates+=("$(mb_per_s "$pack_bytes" "$(one_fetch "$work/proxy-urls")")")
  done
  rm -rf "$work/main/game"
  proxy_stop
  install_rate=$(median "${install_rates[@]}")
  fetch_rate=$(median "${fetch_rates[@]}")
  proxy_line="6. through wn6_delay_proxy ($proxy_rtt_ms ms round trip, $(mb_per_s "$proxy_rate" 1) MB/s):"
  proxy_line+=" install download rate $install_rate MB/s ($parallel downloads) vs one bulk fetch"
  proxy_line+=" of the same $(human "$pack_bytes") $fetch_rate MB/s: ratio"
  proxy_line+=" $(ratio "$install_rate" "$fetch_rate") (goal at least 0.9)"
fi
rm -rf "$work/main"

# 5: many small files, the install against the limit program on the same release.
small_line=""
if [ "$small_files" -gt 0 ]; then
  publish small "$small_size" "$small_files"
  serve small
  manifest_bytes=$(zstd -dc "$work/small/channel"/manifests/*.json.zst | wc -c)
  small_runs=()
  small_peaks=()
  small_limits=()
  for run in $(seq "$runs"); do
    echo "$small_files small files: run $run of $runs..." >&2
    line=$(install small)
    rm -rf "$work/small/game"
    small_runs+=("$(json_field "$line" '["seconds"]')")
    small_peaks+=("$(json_field "$line" '["peak_memory_mib"]')")
    small_limits+=("$(limit small)")
  done
  small_s=$(median "${small_runs[@]}")
  small_limit_s=$(median "${small_limits[@]}")
  small_peak=$(median "${small_peaks[@]}")
  small_line="5. $small_files small files ($(human "$(bytes_of "$small_size")")): install ${small_s}s"
  small_line+=" vs wn6_install_limit ${small_limit_s}s: ratio $(ratio "$small_s" "$small_limit_s")"
  small_line+=" (goal at most 1.3); peak memory $small_peak MiB vs the decoded manifest"
  small_line+=" $(mib "$manifest_bytes") MiB: ratio $(ratio "$small_peak" "$(mib "$manifest_bytes")")"
  small_line+=" (goal at most 3)"
  rm -rf "$work/small"
fi

# 4 (second half): peak memory of a bigger release; scaled down to what the disk holds.
big=$(bytes_of "$big_size")
room=$(($(free_bytes) - (1 << 30)))
big_note=""
if [ $((big * 3)) -gt "$room" ]; then
  big=$(((room / 3) >> 30 << 30))
  big_note=" (BIG_SIZE $big_size does not fit the disk: scaled down)"
fi
publish big "$big" "$files"
serve big
echo "the $(human "$big") release..." >&2
peak_big=$(json_field "$(install big)" '["peak_memory_mib"]')

echo "release: $(human "$(bytes_of "$size")") in $(wc -l <"$work/frames") files; $cores cores;" \
  "$parallel range requests at once; medians of $runs alternating runs"
echo "1. fresh install ${ours_s}s vs aria2c + zstd -d + sha256sum ${pipeline_s}s" \
  "(one run: fetch ${fetch_s}s, decode ${decode_s}s, hash ${hash_s}s):" \
  "ratio $(ratio "$ours_s" "$pipeline_s") (goal below 1)"
echo "2. fresh install ${ours_s}s vs the machine's limit ${limit_s}s, the slower of" \
  "wn6_install_limit ${limit_program_s}s (ratio $(ratio "$ours_s" "$limit_program_s")) and a bulk" \
  "fetch of the packs ${limit_fetch_s}s (ratio $(ratio "$ours_s" "$limit_fetch_s")):" \
  "ratio $(ratio "$ours_s" "$limit_s") (goal at most 1.3)"
echo "3. repair of $damaged_count damaged files: $repair_frames_fetched pack bytes fetched for" \
  "$frame_bytes bytes of their frames: ratio $(ratio "$repair_frames_fetched" "$frame_bytes")" \
  "(goal at most 1.02)"
echo "4. peak memory: $(round2 "$peak_one") MiB at 1 download, $(round2 "$peak_default") MiB at" \
  "$parallel, $(round2 "$peak_sixteen") MiB at 16: 16 vs 1 ratio $(ratio "$peak_sixteen" "$peak_one")" \
  "(goal at most 1.1); $(round2 "$peak_big") MiB for $(human "$big")$big_note vs" \
  "$(round2 "$peak_default") MiB for $(human "$(bytes_of "$size")"): ratio" \
  "$(ratio "$peak_big" "$peak_default") (goal at most 1.1); largest vs 64 MiB: ratio" \
  "$(ratio "$(larger "$peak_one" "$peak_default" "$peak_sixteen" "$peak_big")" 64) (goal below 1)"
[ -z "$small_line" ] || echo "$small_line"
[ -z "$proxy_line" ] || echo "$proxy_line"

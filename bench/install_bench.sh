#!/usr/bin/env bash
# The install road end to end against standard tools, all measured in this one run:
#   1. a fresh install (6 range requests at once) against the best pipeline of standard
#      tools doing the same work: aria2c fetching the packs over parallel connections, then
#      zstd -d of every frame into its file on all cores, then sha256sum of the files on all
#      cores (goal: faster than the pipeline, ratio below 1);
#   2. the same install against the machine's limit: the slowest of curl fetching the pack
#      bytes, zstd decoding every frame into its file on all cores, and SHA-256 of the files
#      on all cores (openssl, the fastest hasher at hand) (goal: ratio at most 1.3);
#   3. a repair of 1% damaged files: bytes fetched against the compressed frames that hold
#      them (goal: at most 1.02);
#   4. peak memory of a fresh install of a SIZE and of a BIG_SIZE release (goal: within 10%
#      of each other and under 64 MiB).
# The releases are synthetic (wn6-build-channel synth: ~FILES files of mixed sizes) and are
# served by nginx on a free loopback port, started with a temporary configuration and
# stopped at the end.
#
#   bench/install_bench.sh            builds the release preset first
#
# Environment: SIZE (2g), BIG_SIZE (8g), FILES (1000), PARALLEL (6), BENCH_DIR (where the
# data goes; default /var/tmp). BIG_SIZE is scaled down, with a note, when the disk cannot
# hold it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
size=${SIZE:-2g}
big_size=${BIG_SIZE:-8g}
files=${FILES:-1000}
parallel=${PARALLEL:-6}
cores=$(nproc)

for tool in nginx aria2c zstd sha256sum openssl curl python3; do
  command -v "$tool" >/dev/null || { echo "install_bench: needs $tool" >&2; exit 1; }
done

echo "building (release preset)..." >&2
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target wn6_bench_driver wn6-build-channel wn6-keygen >/dev/null)
driver=$build/bench/wn6_bench_driver
channel_tool=$build/tools/wn6-build-channel

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/wn6-install-bench.XXXXXX")
chmod 755 "$work"  # nginx's workers read the channel as another user
# shellcheck source=../scripts/nginx_loopback.sh
. "$root/scripts/nginx_loopback.sh"
cleanup() {
  nginx_stop
  [ -n "${KEEP_BENCH_DIR:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

bytes_of() {  # "2g" -> bytes
  local n=${1%[kKmMgG]} unit=${1##*[0-9]}
  case $unit in k | K) echo $((n << 10)) ;; m | M) echo $((n << 20)) ;; g | G) echo $((n << 30)) ;; *) echo "$n" ;; esac
}
free_bytes() { df --output=avail -B1 "$work" | tail -1 | tr -d ' '; }
now() { date +%s.%N; }
seconds_since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$(now)"; }
json_field() { python3 -c "import json, sys; print(json.loads(sys.argv[1])$2)" "$1"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }
round2() { python3 -c "import sys; print(f'{float(sys.argv[1]):.2f}')" "$1"; }
human() { python3 -c "import sys; n = int(sys.argv[1]); print(f'{n / 2**30:.1f} GiB' if n >= 2**30 else f'{n / 2**20:.0f} MiB')" "$1"; }

# Every needed byte: the synthetic source, the channel (at most its size), an install and
# the pipeline's packs and files.
need=$(($(bytes_of "$size") * 5 + (1 << 30)))
if [ "$(free_bytes)" -lt "$need" ]; then
  echo "install_bench: $work has $(free_bytes) bytes free, $need needed for SIZE=$size" >&2
  exit 1
fi

"$build/tools/wn6-keygen" "$work/key.pem" "$work/key.pub"

# publish <name> <size>: a synthetic game folder and its channel below $work/<name>.
publish() {
  echo "making a $(human "$(bytes_of "$2")") release of ~$files files..." >&2
  "$channel_tool" synth "$work/$1/source" --bytes "$2" --files "$files" --seed 7 >/dev/null
  "$channel_tool" build "$work/$1/source" "$work/$1/channel" --key "$work/key.pem" --packs 8 \
    --workers 2 >/dev/null
}

# Serves $work/<name>/channel on a free loopback port; sets base_url.
serve() {
  nginx_serve "$work/$1/channel" "$work/nginx-$1" || exit 1
  base_url=$NGINX_URL
}

# install <name>: a fresh install into $work/<name>/game; prints the driver's JSON line.
install() {
  rm -rf "$work/$1/game"
  sync
  "$driver" update --url "$base_url" --folder "$work/$1/game" --key "$work/key.pub" \
    --parallel "$parallel"
}

# The frames of the release as tab-separated lines "<pack> <offset> <csize> <sha256> <path>".
frames() {
  zstd -dc "$work/$1/channel"/manifests/*.json.zst | python3 -c '
import json, sys
for f in json.load(sys.stdin)["files"]:
    print("\t".join([f["pack"] or "-", str(f["offset"]), str(f["csize"]), f["sha256"], f["path"]]))'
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
# hash_openssl <folder> <frames file>: the same digests with openssl on all cores.
hash_openssl() {
  (cd "$1" && awk -F '\t' '{ print $5 }' "$2" | tr '\n' '\0' |
    xargs -0 -P "$cores" -n 16 openssl dgst -sha256 >/dev/null)
}

publish main "$size"
serve main
frames main >"$work/frames"

# 1 and 2: our install, the pipeline and the machine's limit, one after the other.
ours=$(install main)
[ "$(json_field "$ours" '["result"]')" = ok ] || { echo "install failed: $ours" >&2; exit 1; }
diff -r -x .hwn6 "$work/main/source" "$work/main/game" >/dev/null ||
  { echo "install_bench: the installed folder differs from the release" >&2; exit 1; }
ours_s=$(round2 "$(json_field "$ours" '["seconds"]')")
peak_small=$(round2 "$(json_field "$ours" '["peak_memory_mib"]')")
rm -rf "$work/main/game"

pipeline=$work/pipeline
mkdir -p "$pipeline/packs"
awk -F '\t' '$1 != "-" { print $1 }' "$work/frames" | sort -u | sed "s|^|${base_url}packs/|; s|$|.pack|" >"$work/urls"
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

sync
t0=$(now)
xargs -P 16 -n 1 curl -s -o /dev/null <"$work/urls"
limit_fetch_s=$(seconds_since "$t0")
sync
t0=$(now)
decode "$work/main/channel/packs" "$work/limit" "$work/frames"
limit_decode_s=$(seconds_since "$t0")
t0=$(now)
hash_openssl "$work/limit" "$work/frames"
limit_hash_s=$(seconds_since "$t0")
rm -rf "$work/limit"
limit_s=$(printf '%s\n' "$limit_fetch_s" "$limit_decode_s" "$limit_hash_s" | sort -g | tail -1)

# 3: repair of 1% of the files, damaged in place (same size, other bytes).
install main >/dev/null
damaged=$(awk -F '\t' '$1 != "-" && $3 > 0' "$work/frames" | awk 'NR % 100 == 1')
frame_bytes=0
while IFS=$'\t' read -r _ _ csize _ path; do
  printf 'damaged' | dd of="$work/main/game/$path" conv=notrunc status=none
  frame_bytes=$((frame_bytes + csize))
done <<<"$damaged"
damaged_count=$(wc -l <<<"$damaged")
repair=$("$driver" repair --url "$base_url" --folder "$work/main/game" --key "$work/key.pub" \
  --parallel "$parallel")
[ "$(json_field "$repair" '["result"]')" = ok ] || { echo "repair failed: $repair" >&2; exit 1; }
repair_fetched=$(json_field "$repair" '["bytes_fetched"]')
manifest_bytes=$(stat -c %s "$work/main/channel"/manifests/*.json.zst)
pointer_bytes=$(($(stat -c %s "$work/main/channel/channels/live/release.json") +
  $(stat -c %s "$work/main/channel/channels/live/release.json.sig")))
repair_frames_fetched=$((repair_fetched - manifest_bytes - pointer_bytes))
rm -rf "$work/main/game"

# 4: peak memory of a bigger release; scaled down to what the disk holds.
rm -rf "$work/main"
big=$(bytes_of "$big_size")
room=$(($(free_bytes) - (1 << 30)))
big_note=""
if [ $((big * 3)) -gt "$room" ]; then
  big=$(((room / 3) >> 30 << 30))
  big_note=" (BIG_SIZE $big_size does not fit the disk: scaled down)"
fi
publish big "$big"
serve big
big_run=$(install big)
[ "$(json_field "$big_run" '["result"]')" = ok ] || { echo "big install failed: $big_run" >&2; exit 1; }
peak_big=$(round2 "$(json_field "$big_run" '["peak_memory_mib"]')")

echo "release: $(human "$(bytes_of "$size")") in $(wc -l <"$work/frames") files; $cores cores;" \
  "$parallel range requests at once"
echo "1. fresh install ${ours_s}s vs aria2c + zstd -d + sha256sum ${pipeline_s}s" \
  "(fetch ${fetch_s}s, decode ${decode_s}s, hash ${hash_s}s):" \
  "ratio $(ratio "$ours_s" "$pipeline_s") (goal below 1)"
echo "2. fresh install ${ours_s}s vs the machine's limit ${limit_s}s" \
  "(slowest of fetch ${limit_fetch_s}s, decode ${limit_decode_s}s, hash ${limit_hash_s}s):" \
  "ratio $(ratio "$ours_s" "$limit_s") (goal at most 1.3)"
echo "3. repair of $damaged_count damaged files: $repair_frames_fetched pack bytes fetched for" \
  "$frame_bytes bytes of their frames: ratio $(ratio "$repair_frames_fetched" "$frame_bytes")" \
  "(goal at most 1.02)"
echo "4. peak memory: ${peak_small} MiB for $(human "$(bytes_of "$size")"), ${peak_big} MiB for" \
  "$(human "$big")$big_note:" \
  "ratio $(ratio "$peak_big" "$peak_small") (goal within 10%, both under 64 MiB)"

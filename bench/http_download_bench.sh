#!/usr/bin/env bash
# Download throughput of HttpClientSource against curl on the same bytes, in one run:
# one whole download and 16 parallel range downloads of a 1 GiB file served by nginx on
# loopback. Prints each figure and the ratio to curl (goal: at least 0.9) and the driver's
# peak memory, which must stay bounded by its buffers, not by the file.
#
#   bench/http_download_bench.sh [build dir]     (default: build/release)
#
# Environment: SIZE_MIB (1024), PARALLEL (16), RUNS (5; the best run of each counts).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
size_mib=${SIZE_MIB:-1024}
parallel=${PARALLEL:-16}
runs=${RUNS:-5}
size=$((size_mib * 1024 * 1024))

if [ ! -x "$build/bench/http_download" ]; then
  if [ "$build" = "$root/build/release" ]; then
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target http_download >/dev/null)
  else
    echo "no $build/bench/http_download; build the bench targets first" >&2
    exit 1
  fi
fi
driver=$build/bench/http_download

work=$(mktemp -d /tmp/wn6-http-bench.XXXXXX)
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid"
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/logs" "$work/tmp"
head -c "$size" /dev/urandom >"$work/www/big.bin"
chmod -R a+rX "$work"

# nginx cannot report a port it picked itself, so try random free-looking ones.
start_nginx() {
  local port=$1
  cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" 2>/dev/null
}
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "could not start nginx" >&2; exit 1; }
for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
nginx_pid=$(cat "$work/nginx.pid")
url="http://127.0.0.1:$port/big.bin"
curl -sf -o /dev/null "$url"  # warm the page cache and check the server

now() { date +%s.%N; }

# Seconds for curl to fetch the whole file once.
curl_whole() {
  curl -sf -o /dev/null -w '%{time_total}' "$url"
  echo
}

range_of() {
  local i=$1 piece=$((size / parallel))
  local first=$((i * piece)) last=$(((i + 1) * piece - 1))
  [ "$i" -eq $((parallel - 1)) ] && last=$((size - 1))
  echo "$first-$last"
}

# Seconds for $parallel curl processes to fetch one range each.
curl_processes() {
  local start end pids=()
  start=$(now)
  for i in $(seq 0 $((parallel - 1))); do
    curl -sf -o /dev/null -r "$(range_of "$i")" "$url" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# Seconds for one curl process to fetch all ranges at once over its one multi handle, the
# design HttpClient shares.
curl_parallel() {
  local start end args=()
  for i in $(seq 0 $((parallel - 1))); do
    [ "$i" -gt 0 ] && args+=(--next)
    args+=(-sf -o /dev/null -r "$(range_of "$i")" "$url")
  done
  start=$(now)
  curl -s --parallel --parallel-max "$parallel" "${args[@]}"
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# "<seconds> <max resident KiB>" for the driver with $1 parallel requests.
ours() {
  "$driver" "$url" "$size" "$1" | awk '{ print $2, $3 }'
}

# Runs alternate between the contenders so that load from elsewhere hits all alike; the
# best run of each counts.
declare -A samples
rss=0
for _ in $(seq "$runs"); do
  samples[curl_whole]+="$(curl_whole) "
  line=$(ours 1)
  samples[ours_whole]+="${line%% *} "
  rss=$(( ${line##* } > rss ? ${line##* } : rss ))
  samples[curl_processes]+="$(curl_processes) "
  samples[curl_parallel]+="$(curl_parallel) "
  line=$(ours "$parallel")
  samples[ours_ranges]+="${line%% *} "
  rss=$(( ${line##* } > rss ? ${line##* } : rss ))
done
best() { tr ' ' '\n' <<<"${samples[$1]}" | grep . | sort -g | head -1; }
mibps() { awk -v m="$size_mib" -v s="$(best "$1")" 'BEGIN { print m / s }'; }
row() {
  local label=$1 peer=$2 mine=$3 c o
  c=$(mibps "$peer")
  o=$(mibps "$mine")
  printf '%-44s %10.0f %10.0f %8.2f\n' "$label" "$c" "$o" "$(awk -v o="$o" -v c="$c" 'BEGIN { print o / c }')"
}

printf '%-44s %10s %10s %8s\n' "$size_mib MiB from nginx on loopback, best of $runs" "curl MiB/s" "ours MiB/s" "ratio"
row "one request" curl_whole ours_whole
row "$parallel ranges, curl --parallel (one process)" curl_parallel ours_ranges
row "$parallel ranges, $parallel curl processes" curl_processes ours_ranges
printf 'driver peak resident memory: %d MiB (file: %d MiB)\n' $((rss / 1024)) "$size_mib"

# Sourced by the demo and the benchmarks: serves a folder with nginx on a free loopback port.
#   nginx_serve <root folder> <scratch folder>   starts it (replacing one started before) and
#                                                sets NGINX_URL to "http://127.0.0.1:<port>/"
#   nginx_stop                                   stops it and waits for it to end
# The caller's EXIT trap must call nginx_stop, so nothing is left running, also on Ctrl+C.
# nginx's workers read the folder as another user: the root and its parents must be readable.

NGINX_PID=""
NGINX_URL=""

nginx_stop() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  fi
}

# Returns once the server answers (any status: the root may hold no index).
nginx_serve() {
  local root=$1 conf=$2 port
  nginx_stop
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$conf/tmp"
  cat >"$conf/nginx.conf" <<EOF
daemon off;
worker_processes 4;
pid $conf/nginx.pid;
error_log $conf/error.log warn;
events { worker_connections 512; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  client_body_temp_path $conf/tmp;
  proxy_temp_path $conf/tmp;
  fastcgi_temp_path $conf/tmp;
  uwsgi_temp_path $conf/tmp;
  scgi_temp_path $conf/tmp;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
EOF
  nginx -c "$conf/nginx.conf" -p "$conf" &
  NGINX_PID=$!
  NGINX_URL=http://127.0.0.1:$port/
  local _
  for _ in $(seq 100); do
    curl -s -o /dev/null "$NGINX_URL" && return 0
    sleep 0.05
  done
  echo "nginx did not start (see $conf/error.log)" >&2
  return 1
}

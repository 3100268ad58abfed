#!/usr/bin/env bash
# Checks vellumar-relay.nginx.conf end to end on loopback: a self-signed certificate made for
# the run, nginx with this configuration in front of one relay and then of two, a WebSocket
# pair over wss, a webhook over HTTP/2 answered by slot "a" over wss, a webhook caller that
# gives up, /health over HTTP/2 through TLS, and rooms spread over two relays by their id.
#   relay/deploy/check-proxy.sh [path/to/vellumar-relay]   (default: build/release/relay/vellumar-relay)
# Needs nginx (with the ssl and http_v2 modules), openssl, curl with HTTP/2, and node 20.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
relay_bin="${1:-$root/build/release/relay/vellumar-relay}"
[ -x "$relay_bin" ] || { echo "no relay program at $relay_bin (build the release preset)" >&2; exit 1; }

for tool in nginx openssl curl node; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
nginx_features="$(nginx -V 2>&1)"
for module in http_ssl_module http_v2_module; do
  grep -q -- "--with-$module" <<<"$nginx_features" || { echo "nginx lacks $module" >&2; exit 1; }
done
curl --version | grep -q HTTP2 || { echo "curl lacks HTTP/2" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# Starts a relay on a free loopback port; sets relay_port once its ready line is out.
relay_port=""
start_relay() {
  local err
  relay_port="$(free_port)"
  err="$work/relay-$relay_port.err"
  "$relay_bin" --listen "127.0.0.1:$relay_port" >/dev/null 2>"$err" &
  pids+=("$!")
  for _ in $(seq 100); do
    [ -s "$err" ] && return 0
    sleep 0.05
  done
  echo "relay on $relay_port did not start" >&2
  return 1
}

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$work/relay.key" -out "$work/relay.crt" 2>/dev/null

proxy_port="$(free_port)"
mkdir -p "$work/temp"

# The configuration as shipped, with only the listen address, the certificate and the relay
# addresses replaced for this run; wrapped in a minimal main configuration.
write_nginx_conf() {
  local servers="" port
  for port in "$@"; do servers+="    server 127.0.0.1:$port;\n"; done
  sed -e "s|listen 443 ssl http2;|listen 127.0.0.1:$proxy_port ssl http2;|" \
      -e "/listen \[::\]:443/d" \
      -e "s|/etc/ssl/vellumar/relay.crt|$work/relay.crt|" \
      -e "s|/etc/ssl/vellumar/relay.key|$work/relay.key|" \
      -e "s|^    server 127.0.0.1:8787;|$servers|" \
      "$here/vellumar-relay.nginx.conf" >"$work/vellumar-relay.conf"
  cat >"$work/nginx.conf" <<EOF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 1024; }
http {
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    include $work/vellumar-relay.conf;
}
EOF
  nginx -t -q -p "$work" -c "$work/nginx.conf"
}

nginx_pid=""
start_nginx() {
  nginx -p "$work" -c "$work/nginx.conf" -g "daemon off;" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$work/relay.crt" --resolve "localhost:$proxy_port:127.0.0.1" \
      "https://localhost:$proxy_port/health" && return 0
    sleep 0.05
  done
  echo "nginx did not start:" >&2
  cat "$work/nginx-error.log" >&2
  return 1
}

stop_nginx() {
  kill "$nginx_pid"
  wait "$nginx_pid" 2>/dev/null || true
}

check_health_h2() {
  local out
  out="$(curl -s --http2 --cacert "$work/relay.crt" --resolve "localhost:$proxy_port:127.0.0.1" \
    -w ' %{http_version} %{http_code}' "https://localhost:$proxy_port/health")"
  [ "$out" = "ok 2 200" ] || { echo "FAIL: /health over HTTP/2 gave '$out'" >&2; exit 1; }
  echo "ok: /health over HTTP/2 through TLS"
}

run_clients() {
  NODE_EXTRA_CA_CERTS="$work/relay.crt" node --experimental-websocket --no-warnings \
    "$here/check-through-proxy.mjs" "https://localhost:$proxy_port" "$work/relay.crt" "$@"
}

echo "-- one relay behind the proxy"
start_relay
first="$relay_port"
write_nginx_conf "$first"
start_nginx
check_health_h2
run_clients
stop_nginx

echo "-- two relays behind the proxy"
start_relay
second="$relay_port"
write_nginx_conf "$first" "$second"
start_nginx
check_health_h2
run_clients "http://127.0.0.1:$first" "http://127.0.0.1:$second"
stop_nginx

echo "proxy check passed"

#!/bin/sh
# End to end with wrk -t4 -c64: the proxy host with the router against the
# same host without it, both to one nginx (back end and application server in
# one), and nginx's own prefix locations with proxy_pass as the peer's figure.
# Usage: wrk_compare.sh BUILD_DIR [SECONDS]
set -eu
build=$1
seconds=${2:-10}
dir=$(mktemp -d)
trap 'kill $(cat "$dir"/pids) 2>/dev/null || true; rm -rf "$dir"' EXIT
: > "$dir/pids"
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
origin=$(port); peer=$(port); admin=$(port)
mkdir -p "$dir/nginx"
cat > "$dir/nginx/nginx.conf" <<NGINX
daemon off; master_process off; worker_processes 1; pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log; events { worker_connections 4096; }
http { access_log off; client_body_temp_path $dir/nginx; proxy_temp_path $dir/nginx;
  server { listen 127.0.0.1:$origin; location / { return 200 "ok\n"; } }
  server { listen 127.0.0.1:$peer;
    location /app/shop/static { proxy_pass http://127.0.0.1:$origin; }
    location /app/shop { proxy_pass http://127.0.0.1:$origin; proxy_set_header DRUN_ORIGIN_ENDPOINT http://127.0.0.1:$origin; }
    location / { proxy_pass http://127.0.0.1:$origin; } } }
NGINX
nginx -c "$dir/nginx/nginx.conf" -p "$dir/nginx" & echo $! >> "$dir/pids"
printf '<ModuleBegin> ApplicationProxy\nAppRouterLocalQOBPort %s\nAppRouterAdminPort %s\n<Application> {\nEarName shop\nContext-root /app/shop\nNonQuendilableURI /app/shop/static\n}\n<ModuleEnd>\n' \
    "$origin" "$admin" > "$dir/kovproxy.conf"
plugin=$build/src/server/approuter/approuter.so
start_host() {
    name=$1
    shift
    "$build/tests/support/proxyhost/proxyhost" --listen 127.0.0.1:0 --library "$build/src/server/apiproxy/libvorvane.so" \
        --error-log "$dir/error-$name.log" --rule-file "$dir/kovproxy.conf" --reverse "/app/=http://127.0.0.1:$origin/app/" \
        "$@" > "$dir/host-$name.txt" 2>&1 &
    echo $! >> "$dir/pids"
    tries=0
    while ! grep -q "listening 127.0.0.1:" "$dir/host-$name.txt"; do
        tries=$((tries + 1)); [ $tries -lt 300 ] || { cat "$dir/host-$name.txt" >&2; exit 1; }; sleep 0.1
    done
    sed -n 's/.*listening 127.0.0.1:\([0-9]*\).*/\1/p' "$dir/host-$name.txt" | head -1
}
with=$(start_host with --step "server-init -> $plugin:approuter_init" --step "nametrans -> $plugin:approuter_offload" \
    --step "log -> $plugin:approuter_failover")
without=$(start_host without)
sleep 0.5
rate() { wrk -t4 -c64 -d"${seconds}s" "$1" | sed -n 's/^Requests\/sec: *//p'; }
for path in /app/shop/item /app/other; do
    a=$(rate "http://127.0.0.1:$with$path"); b=$(rate "http://127.0.0.1:$without$path"); c=$(rate "http://127.0.0.1:$peer$path")
    echo "$path with=$a without=$b nginx=$c"
done

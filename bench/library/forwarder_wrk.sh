#!/bin/sh
# wrk through the proxy host's forwarder and through squid ("cache deny all")
# and tinyproxy to one nginx, on 127.0.0.1 ports of their own; prints one
# line of req/s and p99 latency per proxy. Usage: forwarder_wrk.sh BUILD_DIR [SECONDS]
set -eu
build=$1
seconds=${2:-20}
work=$(mktemp -d)
trap 'kill $(cat "$work"/pids 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
origin=$(free_port); squid_port=$(free_port); tiny_port=$(free_port)
mkdir -p "$work/www" && head -c 4096 /dev/urandom > "$work/www/f.bin"
cat > "$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/nginx-error.log;
events { worker_connections 4096; }
http { access_log off; keepalive_requests 100000; client_body_temp_path $work/body;
  server { listen 127.0.0.1:$origin; root $work/www; } }
CONF
nginx -c "$work/nginx.conf" -p "$work" & echo $! >> "$work/pids"
chmod 0777 "$work"
cat > "$work/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
http_access allow all
cache deny all
pid_filename $work/squid.pid
access_log none
cache_log $work/cache.log
coredump_dir $work
via off
CONF
squid -N -f "$work/squid.conf" & echo $! >> "$work/pids"
printf 'Port %s\nListen 127.0.0.1\nMaxClients 200\nLogLevel Critical\n' "$tiny_port" > "$work/tiny.conf"
tinyproxy -d -c "$work/tiny.conf" > /dev/null 2>&1 & echo $! >> "$work/pids"
run_host() {
    "$build/tests/support/proxyhost/proxyhost" --listen 127.0.0.1:0 --threads 16 "$@" > "$work/host.out" 2>&1 &
    echo $! >> "$work/pids"
    for _ in $(seq 100); do grep -q listening "$work/host.out" && break; sleep 0.1; done
    sed -n 's/listening 127.0.0.1:\([0-9]*\)/\1/p' "$work/host.out"
}
cat > "$work/absolute.lua" <<LUA
wrk.path = "http://127.0.0.1:$origin/f.bin"
LUA
measure() {
    name=$1; port=$2
    wrk -t4 -c100 -d"${seconds}s" --latency -s "$work/absolute.lua" "http://127.0.0.1:$port" > "$work/wrk.txt"
    rps=$(sed -n 's/^Requests\/sec: *//p' "$work/wrk.txt")
    p99=$(sed -n 's/^ *99% *//p' "$work/wrk.txt")
    echo "$name req/s $rps p99 $p99"
}
sleep 2
measure squid "$squid_port"
measure tinyproxy "$tiny_port"
measure proxyhost-pooling "$(run_host --pooling)"
measure proxyhost "$(run_host)"
measure proxyhost-connmgmt "$(run_host --connmgmt)"
measure proxyhost-connmgmt-pooling "$(run_host --connmgmt --pooling)"

#!/bin/sh
# openssl s_time -new (a full handshake per connection) against the proxy
# host's SSL listener and against nginx TLS with the same certificate and
# key, on 127.0.0.1 ports of their own; prints handshakes per wall-clock
# second for each.
# Usage: ssl_listen_stime.sh BUILD_DIR [SECONDS]
set -eu
build=$1
seconds=${2:-10}
work=$(mktemp -d)
trap 'kill $(cat "$work"/pids 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
origin=$(free_port); tls=$(free_port)
mkdir -p "$work/www" && head -c 4096 /dev/urandom > "$work/www/f.bin"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -subj /CN=127.0.0.1 \
    -days 30 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -name proxy -out "$work/ring.p12" -passout pass:ringpw
echo ringpw | "$build/src/trokit/trokdb" stash "$work/ring.sth" > /dev/null 2>&1
cat > "$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/nginx-error.log;
events { worker_connections 4096; }
http { access_log off; client_body_temp_path $work/body;
  server { listen 127.0.0.1:$origin; root $work/www; }
  server { listen 127.0.0.1:$tls ssl; root $work/www; ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem; ssl_session_cache off; ssl_session_tickets off; } }
CONF
nginx -c "$work/nginx.conf" -p "$work" & echo $! >> "$work/pids"
LD_LIBRARY_PATH="$build/src/trokit" "$build/tests/support/proxyhost/proxyhost" --listen 127.0.0.1:0 --threads 16 \
    --ssl-keyring "$work/ring.p12" --ssl-stash "$work/ring.sth" --ssl-listen 127.0.0.1:0 > "$work/host.out" 2>&1 &
echo $! >> "$work/pids"
for _ in $(seq 100); do grep -q "^listening " "$work/host.out" && break; sleep 0.1; done
host=$(sed -n 's/listening-ssl 127.0.0.1:\([0-9]*\)/\1/p' "$work/host.out")
sleep 1
measure() {
    name=$1; port=$2
    # s_time's request is "GET /"; the proxy answers it as well as nginx does.
    # Wall-clock rate: the handshakes' server side is what differs.
    openssl s_time -connect "127.0.0.1:$port" -new -time "$seconds" > "$work/stime.txt" 2>/dev/null || true
    rate=$(sed -n 's/^\([0-9]*\) connections in \([0-9]*\) real seconds.*/\1 \2/p' "$work/stime.txt" |
        awk '{ printf "%.1f", $1 / $2 }')
    echo "$name connections/s $rate"
}
measure nginx "$tls"
measure proxyhost "$host"

#!/bin/bash
# Whole-process benchmark of web::FileServer against nginx on 127.0.0.1.
#
# Serves one directory with build/bench/web_fileserve and with nginx (installed here from Debian,
# started with a configuration of this script's own), loads both with wrk, and prints:
#   - 4 KiB file, 64 keep-alive connections: requests/s of each and the ratio;
#   - 100 MiB file: MB/s of each and the ratio;
#   - 5,000 idle keep-alive connections held at once: the web server's resident memory.
# Usage: bench/web_vs_nginx.sh [BUILD_DIR]
#   DURATION=seconds per run (default 10), ROUNDS=runs per figure (default 3), IDLE=connections.
set -euo pipefail

BUILD=${1:-build}
DURATION=${DURATION:-10}
ROUNDS=${ROUNDS:-3}
IDLE=${IDLE:-5000}
FILESERVE=$BUILD/bench/web_fileserve
IDLECONNS=$BUILD/bench/web_idle_conns
[ -x "$FILESERVE" ] && [ -x "$IDLECONNS" ] || { echo "build first: $FILESERVE missing" >&2; exit 1; }

missing=""
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing="$missing nginx-light"
command -v wrk >/dev/null || missing="$missing wrk"
if [ -n "$missing" ]; then
    echo "installing$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
    # The package starts its own service on port 80; this benchmark runs its own instance only.
    if command -v systemctl >/dev/null && systemctl is-active -q nginx 2>/dev/null; then systemctl stop nginx; fi
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

WORK=$(mktemp -d /tmp/web-bench.XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www"
head -c 4096 /dev/urandom >"$WORK/www/small.bin"
head -c $((100 << 20)) /dev/urandom >"$WORK/www/big.bin"
chmod -R a+rX "$WORK/www"

free_port() {
    local p
    while :; do
        p=$((20000 + RANDOM % 20000))
        (echo >/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; return; }
    done
}

wait_port() {
    for _ in $(seq 100); do
        (echo >/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# Starts web_fileserve in the background; sets WEB_PID and WEB_PORT.
start_web() {
    WEB_PORT=$(free_port)
    "$FILESERVE" "$WORK/www" "$WEB_PORT" 127.0.0.1 >/dev/null &
    WEB_PID=$!
    PIDS+=("$WEB_PID")
    wait_port "$WEB_PORT"
}

stop_pid() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
user root;
events { worker_connections 16384; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 60s;
    keepalive_requests 100000000;
    default_type application/octet-stream;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $WORK/www;
    }
}
CONF

# wrk's figure for a run: requests/s, or transfer in MB/s (10^6 bytes) with "mb".
run_wrk() {
    local url=$1 conns=$2 what=$3 out
    out=$(wrk -t2 -c"$conns" -d"${DURATION}s" "$url")
    if [ "$what" = rps ]; then
        awk '/^Requests\/sec:/ {print $2}' <<<"$out"
    else
        awk '/^Transfer\/sec:/ {
            v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[A-Za-z]+$/, "", v)
            m = (u == "GB") ? 1073741824 : (u == "MB") ? 1048576 : (u == "KB") ? 1024 : 1
            printf "%.1f\n", v * m / 1e6 }' <<<"$out"
    fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

start_web
"$NGINX" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
PIDS+=("$NGINX_PID")
wait_port "$NGINX_PORT"

# A short warm-up of both, then the measured runs.
DURATION=2 run_wrk "http://127.0.0.1:$WEB_PORT/small.bin" 64 rps >/dev/null
DURATION=2 run_wrk "http://127.0.0.1:$NGINX_PORT/small.bin" 64 rps >/dev/null
# The machine may be shared: runs alternate between the servers and the median of each counts.
W=() N=() WM=() NM=()
for _ in $(seq "$ROUNDS"); do
    W+=("$(run_wrk "http://127.0.0.1:$WEB_PORT/small.bin" 64 rps)")
    N+=("$(run_wrk "http://127.0.0.1:$NGINX_PORT/small.bin" 64 rps)")
    WM+=("$(run_wrk "http://127.0.0.1:$WEB_PORT/big.bin" 4 mb)")
    NM+=("$(run_wrk "http://127.0.0.1:$NGINX_PORT/big.bin" 4 mb)")
done
WEB_RPS=$(median "${W[@]}") NGINX_RPS=$(median "${N[@]}")
WEB_MBS=$(median "${WM[@]}") NGINX_MBS=$(median "${NM[@]}")
stop_pid "$NGINX_PID"
stop_pid "$WEB_PID"

# Idle connections against a fresh server.
start_web
RSS_BEFORE=$(awk '/^VmRSS:/ {print $2}' /proc/"$WEB_PID"/status)
exec {HOLD}> >("$IDLECONNS" 127.0.0.1 "$WEB_PORT" "$IDLE" /small.bin >"$WORK/idle.out")
for _ in $(seq 600); do grep -q ready "$WORK/idle.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$WORK/idle.out" || { echo "idle connections did not come up" >&2; exit 1; }
sleep 1
RSS_IDLE=$(awk '/^VmRSS:/ {print $2}' /proc/"$WEB_PID"/status)
THREADS=$(awk '/^Threads:/ {print $2}' /proc/"$WEB_PID"/status)
exec {HOLD}>&-
stop_pid "$WEB_PID"

printf 'median of %d runs of %d s each\n' "$ROUNDS" "$DURATION"
printf '%-34s %14s %14s %8s\n' "" "web" "nginx" "ratio"
printf '%-34s %14s %14s %8s\n' "4 KiB file, 64 conns (requests/s)" "$WEB_RPS" "$NGINX_RPS" "$(ratio "$WEB_RPS" "$NGINX_RPS")"
printf '%-34s %14s %14s %8s\n' "100 MiB file, 4 conns (MB/s)" "$WEB_MBS" "$NGINX_MBS" "$(ratio "$WEB_MBS" "$NGINX_MBS")"
printf '%s idle connections: web server RSS %d MiB (%d MiB before), %d threads\n' \
    "$IDLE" $((RSS_IDLE / 1024)) $((RSS_BEFORE / 1024)) "$THREADS"

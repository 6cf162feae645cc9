#!/bin/sh
# Loads the version endpoint with wrk on 127.0.0.1: 64 keep-alive connections, 2 threads, 10 s.
# Usage: bench/version_wrk.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
DURATION=${DURATION:-10s}

if ! command -v wrk >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends wrk >/dev/null 2>&1 ||
        { apt-get update -qq && apt-get install -y -qq --no-install-recommends wrk >/dev/null; }
fi

dir=$(mktemp -d)
"$BUILD/bench/plix_version_server" "$dir/port" 2>"$dir/server.err" &
pid=$!
cleanup() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

# Wait at most 10 s for the port.
i=0
while [ ! -s "$dir/port" ]; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then
        echo "version_wrk: server did not start" >&2
        cat "$dir/server.err" >&2
        exit 1
    fi
    sleep 0.1
done
port=$(cat "$dir/port")
url="http://127.0.0.1:$port/api/version"
curl -fsS "$url"
wrk -t2 -c64 -d"$DURATION" --latency "$url"

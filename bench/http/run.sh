#!/usr/bin/env bash
# Load benchmark of the HTTP server on loopback, run by hand (not in CI):
#   bash bench/http/run.sh [path/to/note-app]
# Starts `note-app httpd` (a RelWithDebInfo build by default, built when missing) with
# a throwaway HOME on a free 127.0.0.1 port, then drives it with wrk over HTTP/1.1
# keep-alive, and with h2load over HTTP/2 when nghttp2-client is installed. Each run is
# bounded in time; the server is stopped at the end. Prints requests per second and
# latency percentiles for /state/ping and a compiled-in static file.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/bench/note-app/note-app}
duration=${DURATION:-10s}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}

source "$root/bench/lib/server.sh"
[ -x "$bin" ] || bench_build note-app
bench_need wrk curl
bench_pick_port 20080 20180
bench_start_server "$bin" KIVORA_LOG=warn
# The front end's script has the name its build gave it: the page names it.
script=$(curl -sf "$base/" | grep -o '/static/assets/[^"]*\.js' | head -n 1)
for path in /state/ping "$script"; do
  echo "== HTTP/1.1 $path ($threads threads, $connections connections, $duration)"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$base$path" |
    grep -E 'Requests/sec|Transfer/sec|^ +(50|75|90|99)%|Non-2xx|errors'
done
if command -v h2load >/dev/null; then
  for path in /state/ping "$script"; do
    echo "== HTTP/2 $path ($connections clients, 10 streams each, $duration)"
    h2load -c"$connections" -m10 -t"$threads" -D"${duration%s}" "$base$path" |
      grep -E 'finished in|requests:|time for request|req/s'
  done
fi

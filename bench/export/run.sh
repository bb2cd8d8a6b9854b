#!/usr/bin/env bash
# Benchmark of the static-site export, run by hand (not in CI):
#   bash bench/export/run.sh [path/to/note-app]
# Starts `note-app httpd` (a RelWithDebInfo build, built when missing) with a throwaway
# HOME on SQLite and a free 127.0.0.1 port, writes a generated book through the API
# (NOTES notes in a 3-level tree, BLOCKS paragraphs a note, one uploaded image in every
# tenth note), then times POST /publish/export as Html RUNS times and checks what was
# written (blocks are posted 400 at a time, under the route's limit of 500). Goal: under 2 s on 8 cores. Every request is bounded in time; the server is
# stopped at the end.
#
# Settings (environment): NOTES=1000 BLOCKS=20 RUNS=3
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
bin=${1:-$build/note-app/note-app}
if [ ! -x "$bin" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_TESTS=OFF \
    -DKIV_BENCH=ON >/dev/null
  cmake --build "$build" -j4 --target note-app
fi
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 1; }

port=
for candidate in $(seq 20400 20500); do
  if ! ss -ltn "sport = :$candidate" | grep -q LISTEN; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free port" >&2; exit 1; }
base="http://127.0.0.1:$port"
home=$(mktemp -d)
pid=
stop() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap stop EXIT

unset_env=()
while read -r name; do unset_env+=(-u "$name"); done < <(compgen -e | grep '^KIVORA_' || true)
(cd "$home" && exec env "${unset_env[@]}" HOME="$home" KIVORA_CONF_DIR= KIVORA_LOG=warn \
  KIVORA_LISTEN="127.0.0.1:$port" "$bin" httpd) >"$home/server.log" 2>&1 &
pid=$!
for _ in $(seq 200); do
  curl -sf --max-time 1 "$base/state/ping" >/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
curl -sf --max-time 1 "$base/state/ping" >/dev/null || {
  echo "the server did not start:" >&2; tail -n 40 "$home/server.log" >&2; exit 1; }

echo "== $(nproc) CPUs; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
NOTES=${NOTES:-1000} BLOCKS=${BLOCKS:-20} RUNS=${RUNS:-3} \
  python3 "$root/bench/export/book.py" "$base" "$home/Documents/kivora"
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

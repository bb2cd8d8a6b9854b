#!/usr/bin/env bash
# Benchmark of the static-site export, run by hand (not in CI):
#   bash bench/export/run.sh [path/to/note-app]
# Starts `note-app httpd` (a RelWithDebInfo build, built when missing) with a throwaway
# HOME on SQLite and a free 127.0.0.1 port, writes a generated book through the API
# (NOTES notes in a 3-level tree, BLOCKS paragraphs a note, one uploaded image in every
# tenth note), then times POST /publish/export as Html RUNS times and checks what was
# written (blocks are posted 400 at a time, under the route's limit of 500). Goal: under
# 2 s on 8 cores. Every request is bounded in time; the server is stopped at the end.
#
# The first export also makes the images' thumbnails (the server makes each on its first
# request); the later ones find them made.
#
# Settings (environment): NOTES=1000 BLOCKS=20 RUNS=3, and EXPORT_WORKERS (the server's
# export_workers: the threads pages are rendered on; one per CPU when unset).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
bin=${1:-$build/note-app/note-app}
source "$root/bench/lib/server.sh"
[ -x "$bin" ] || bench_build note-app
bench_need curl python3
bench_pick_port 20400 20500
server_env=(KIVORA_LOG=warn)
[ -z "${EXPORT_WORKERS:-}" ] || server_env+=("KIVORA_EXPORT_WORKERS=$EXPORT_WORKERS")
bench_start_server "$bin" "${server_env[@]}"

echo "== $(nproc) CPUs, export workers: ${EXPORT_WORKERS:-one per CPU}"
echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
NOTES=${NOTES:-1000} BLOCKS=${BLOCKS:-20} RUNS=${RUNS:-3} \
  python3 "$root/bench/export/book.py" "$base" "$home/Documents/kivora"
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

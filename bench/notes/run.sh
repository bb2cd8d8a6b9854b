#!/usr/bin/env bash
# Load benchmark of the note store on loopback, run by hand (not in CI):
#   bash bench/notes/run.sh [path/to/note-app]
# Starts `note-app httpd` (a RelWithDebInfo build with the benchmarks, built when
# missing) with a throwaway HOME on SQLite and a free 127.0.0.1 port, signs in as the
# local client, and measures in one run:
#   1. note saves over HTTP: each save a block post of a note's BLOCKS new blocks and a
#      document post of its new version (wrk, CONNECTIONS connections), against the same
#      rows inserted straight through one SQLite connection (note-save-raw), each save
#      also in two transactions;
#   2. GET /note/get?html=true of a note of READ_BLOCKS blocks against GET /state/ping.
# Every reply is checked (status 200, "code":"ok"); each run is bounded in time and the
# server is stopped at the end. The machine's load average is printed beside the figures.
#
# Settings (environment): DURATION=10s THREADS=4 CONNECTIONS=64 BLOCKS=20 READ_BLOCKS=50
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/notes
build=$root/build/bench
bin=${1:-$build/note-app/note-app}
raw=$build/bench/notes/note-save-raw
duration=${DURATION:-10s}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
blocks=${BLOCKS:-20}
read_blocks=${READ_BLOCKS:-50}

source "$root/bench/lib/server.sh"
[ -x "$bin" ] && [ -x "$raw" ] || bench_build note-app note-save-raw
bench_need wrk curl
bench_pick_port 20300 20400
bench_start_server "$bin" KIVORA_LOG=warn
bench_sign_in

# The note that the reads render: READ_BLOCKS paragraphs.
items=() refs=()
for b in $(seq 1 "$read_blocks"); do
  items+=("{\"id\":\"read-b$b\",\"create_at\":1,\"category\":\"kivx\",\"data\":{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"Paragraph $b of the note that is read, <with> a few words & marks.\"}]}}")
  refs+=("{\"bid\":\"read-b$b@1\",\"indent\":0,\"collapse\":false}")
done
post() {
  local out
  out=$(curl -sS --max-time 10 -H "$auth" -H "Content-Type: application/json" --data-binary @- "$base/api/$zone$1")
  [[ $out == '{"code":"ok"}' ]] || { echo "$1 answers ${out:0:300}" >&2; exit 1; }
}
(IFS=,; echo "{\"items\":[${items[*]}]}") | post /note/block/post
(IFS=,; echo "{\"items\":[{\"id\":\"BenchReadNote001\",\"create_at\":1,\"title\":\"Read\",\"category\":\"kivx\",\"data\":{\"ver\":1,\"body\":[${refs[*]}]}}]}") | post /note/post
read_path="/api/$zone/note/get?id=BenchReadNote001&html=true"
curl -sS --max-time 10 -H "$auth" "$base$read_path" | grep -q '"code":"ok"' || {
  echo "$read_path fails" >&2; exit 1; }

rate() { sed -nE 's/^Requests\/sec: *([0-9.]+).*/\1/p'; }
bad() { sed -nE 's/^Checked replies: [0-9]+ good, ([0-9]+) bad.*/\1/p'; }
run_wrk() {
  wrk -t"$threads" -c"$connections" -d"$duration" --timeout 5s --latency -H "$auth" "$@"
}

echo "== $(nproc) CPUs; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== note saves: block post of $blocks blocks + note post ($connections connections, $duration)"
out=$(KIV_CHECK_LUA=$root/bench/api/check.lua run_wrk -s "$here/save.lua" "$base" -- "$zone" "$blocks")
grep -E 'Requests/sec|^ +(50|90|99)%|errors|Checked replies|First bad' <<<"$out"
[ "$(bad <<<"$out")" = 0 ] || { echo "some saves failed: the figures are not valid" >&2; exit 1; }
saves=$(awk -v r="$(rate <<<"$out")" 'BEGIN { printf "%.1f", r / 2 }')
raw_out=$("$raw" "$home" "${duration%s}" "$blocks")
echo "$raw_out"
raw_saves=$(sed -nE 's/^raw saves\/s ([0-9.]+).*/\1/p' <<<"$raw_out")

echo "== GET /state/ping and GET /note/get?html=true of $read_blocks blocks ($connections connections, $duration each)"
ping_out=$(run_wrk -s "$root/bench/api/check.lua" "$base/state/ping" -- plain)
grep -E 'Requests/sec|Checked replies' <<<"$ping_out"
get_out=$(run_wrk -s "$root/bench/api/check.lua" "$base$read_path" -- json)
grep -E 'Requests/sec|^ +(50|90|99)%|Checked replies|First bad' <<<"$get_out"
[ "$(bad <<<"$get_out")" = 0 ] || { echo "some reads failed: the figures are not valid" >&2; exit 1; }
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== summary"
awk -v s="$saves" -v r="$raw_saves" -v p="$(rate <<<"$ping_out")" -v g="$(rate <<<"$get_out")" 'BEGIN {
  printf "saves/s over HTTP %s, raw SQLite %s: %.1f%% (goal 80%%)\n", s, r, 100 * s / r
  printf "note/get html req/s %s, /state/ping %s: %.1f%% (goal 40%%)\n", g, p, 100 * g / p }'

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

if [ ! -x "$bin" ] || [ ! -x "$raw" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_TESTS=OFF \
    -DKIV_BENCH=ON >/dev/null
  cmake --build "$build" -j4 --target note-app note-save-raw
fi
for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install $tool)" >&2; exit 1; }
done

port=
for candidate in $(seq 20300 20400); do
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

reply=$(curl -sS --max-time 10 -X POST -H "Host: 127.0.0.1:$port" "$base/api/user/client/anonymous")
token=$(sed -nE 's/.*"token":"([^"]+)".*/\1/p' <<<"$reply")
[ -n "$token" ] || { echo "signing in failed: $reply" >&2; exit 1; }
auth="Authorization: Bearer $token"
zone=$(curl -sS --max-time 10 -H "$auth" "$base/api/zone/list" | sed -nE 's/.*"zones":\[\{"id":"([^"]+)".*/\1/p')
[ -n "$zone" ] || { echo "no zone" >&2; exit 1; }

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

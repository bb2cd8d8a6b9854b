#!/usr/bin/env bash
# The whole server's figures in one run, by hand (not in CI):
#   bash bench/whole/run.sh [path/to/note-app]
# Starts `note-app httpd` (a RelWithDebInfo build by default, built when missing) with a
# throwaway HOME on SQLite and a free 127.0.0.1 port, writes what the routes read (a note
# of 50 paragraphs, an uploaded 1600x1200 PNG, a shared book of that note), stops it and
# then measures:
#   1. the time from starting the binary to its first answer of /state/ping on the now
#      migrated database (STARTS starts, the median), and the resident memory (VmRSS)
#      of the started server, idle;
#   2. requests/s and the 50/99% latencies at CONNECTIONS connections (wrk, DURATION
#      each) of: /state/ping (the ceiling), the zone list, the note as HTML, a note save
#      (a block post of BLOCKS blocks then the note's post: two requests a save), the
#      stored image, its thumbnail, the public book page; with the saves against the
#      same rows inserted through one SQLite connection (note-save-raw) and the note as
#      HTML against the ping rate;
#   3. the resident memory, the threads and the open descriptors after the load, and
#      again after IDLE_AFTER seconds of rest.
# With SOAK_MINUTES=N it runs the soak instead: N minutes of the mixed routes in turn
# (SOAK_CONNECTIONS connections, each waiting SOAK_PAUSE_MS before each request), one
# line a minute of the resident memory, the threads, the open descriptors and the good
# and bad replies of that minute. Every reply is checked (status 200; "code":"ok" in the
# API's replies); every run is bounded in time and the server is stopped at the end.
#
# Settings (environment): DURATION=10s THREADS=4 CONNECTIONS=64 BLOCKS=20 STARTS=5
#   IDLE_AFTER=10 SOAK_MINUTES= SOAK_CONNECTIONS=8 SOAK_PAUSE_MS=5 LOG=warn
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/whole
build=$root/build/bench
bin=${1:-$build/note-app/note-app}
raw=$build/bench/notes/note-save-raw
duration=${DURATION:-10s}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
blocks=${BLOCKS:-20}
starts=${STARTS:-5}
idle_after=${IDLE_AFTER:-10}
soak_minutes=${SOAK_MINUTES:-}
soak_connections=${SOAK_CONNECTIONS:-8}
soak_pause_ms=${SOAK_PAUSE_MS:-5}
log=${LOG:-warn}
read_blocks=50

source "$root/bench/lib/server.sh"
[ -x "$bin" ] && [ -x "$raw" ] || bench_build note-app note-save-raw
bench_need wrk curl python3
bench_pick_port 20500 20600
bench_start_server "$bin" KIVORA_LOG="$log"
bench_sign_in

# What the routes read. ---------------------------------------------------------------
post() {  # path: the body on stdin; prints the reply
  local out
  out=$(curl -sS --max-time 10 -H "$auth" -H "Content-Type: application/json" --data-binary @- "$base/api/$zone$1")
  [[ $out == *'"code":"ok"'* ]] || { echo "$1 answers ${out:0:300}" >&2; exit 1; }
  printf '%s' "$out"
}
items=() refs=()
for b in $(seq 1 "$read_blocks"); do
  items+=("{\"id\":\"read-b$b\",\"create_at\":1,\"category\":\"kivx\",\"data\":{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"Paragraph $b of the note that is read, <with> a few words & \"},{\"type\":\"text\",\"marks\":[{\"type\":\"bold\"}],\"text\":\"marks\"}]}}")
  refs+=("{\"bid\":\"read-b$b@1\",\"indent\":0,\"collapse\":false}")
done
(IFS=,; echo "{\"items\":[${items[*]}]}") | post /note/block/post >/dev/null
(IFS=,; echo "{\"items\":[{\"id\":\"LoadReadNote0001\",\"create_at\":1,\"title\":\"Read\",\"category\":\"kivx\",\"data\":{\"ver\":1,\"body\":[${refs[*]}]}}]}") |
  post /note/post >/dev/null

python3 - "$home/image.png" <<'PY'
import struct, sys, zlib
w, h = 1600, 1200
raw = b"".join(b"\0" + bytes((x * 7 + y) % 256 for x in range(w * 3)) for y in range(h))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
PY
up=$(curl -sS --max-time 10 -X POST -H "$auth" "$base/api/$zone/file/upload/token")
key=$(sed -nE 's/.*"key":"([^"]+)".*/\1/p' <<<"$up")
upload_token=$(sed -nE 's/.*"token":"([^"]+)".*/\1/p' <<<"$up")
stored=$(curl -sS --max-time 30 -F "key=$key" -F "token=$upload_token" \
  -F "file=@$home/image.png;filename=image.png;type=image/png" "$base/api/$zone/storage/local/upload")
store_key=$(sed -nE 's/.*"store_key":"([^"]+)".*/\1/p' <<<"$stored")
[ -n "$store_key" ] || { echo "the upload failed: ${stored:0:300}" >&2; exit 1; }

book_reply=$(echo '{"title":"Load book","toc":[{"id":"LoadReadNote0001","title":"Read","children":[]}]}' |
  post /publish/add)
book=$(sed -nE 's/.*"id":"([^"]+)".*/\1/p' <<<"$book_reply")
echo '{"state":"read"}' | post "/publish/update?id=$book" >/dev/null

zones_path=/api/zone/list
html_path="/api/$zone/note/get?id=LoadReadNote0001&html=true"
image_path="/api/$zone/storage/local/file/$store_key"
thumb_path="$image_path?thumbnail=320"
book_path="/view/$book/LoadReadNote0001.html"
for path in "$zones_path" "$html_path" "$image_path" "$thumb_path" "$book_path"; do
  out=$(curl -sS --max-time 30 -H "$auth" -o "$home/reply" -w '%{http_code} %{content_type}' "$base$path")
  if [ "${out%% *}" != 200 ] || { [[ $out == *application/json* ]] && ! grep -q '"code":"ok"' "$home/reply"; }; then
    echo "$path answers $out: $(head -c 300 "$home/reply")" >&2
    exit 1
  fi
done
grep -q 'Paragraph 50 of the note' "$home/reply" || { echo "the book page lacks the note" >&2; exit 1; }

# Start and idle memory. ---------------------------------------------------------------
stop_kept() {  # stops the server, keeping its HOME
  kill "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$pid" 2>/dev/null && { echo "the server did not stop" >&2; exit 1; }
  pid=
}
proc() {  # the server's resident memory, threads and open descriptors
  awk '/^VmRSS/ { rss = $2 } /^Threads/ { t = $2 } END { printf "%.1f MiB resident, %d threads", rss / 1024, t }' "/proc/$pid/status"
  printf ', %d descriptors' "$(ls "/proc/$pid/fd" | wc -l)"
}
unset_env=()
while read -r name; do unset_env+=(-u "$name"); done < <(compgen -e | grep '^KIVORA_' || true)
start_times=()
for _ in $(seq "$starts"); do
  stop_kept
  timed=$(cd "$home" && env "${unset_env[@]}" HOME="$home" KIVORA_CONF_DIR= \
    KIVORA_LISTEN="127.0.0.1:$port" KIVORA_LOG="$log" \
    python3 "$here/first_answer.py" "$port" "$home/server.log" "$bin" httpd)
  start_times+=("${timed% *}")
  pid=${timed#* }
done
sleep 2
idle="$(proc)"
start_line=$(printf '%s\n' "${start_times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
  printf "median %.1f ms of %d (", t[int((NR + 1) / 2)], NR; for (i = 1; i <= NR; i++) printf "%s%s", (i > 1 ? " " : ""), t[i]; printf ")" }')
bench_sign_in

run_wrk() {  # connections threads duration route: wrk's output
  KIV_CHECK_LUA=$root/bench/api/check.lua KIV_SAVE_LUA=$root/bench/notes/save.lua wrk -t"$2" -c"$1" -d"$3" --timeout 5s --latency \
    -H "$auth" -s "$here/mixed.lua" "$base" -- "$zone" "$4" "$blocks" "$zones_path" \
    "$html_path" "$image_path" "$thumb_path" "$book_path"
}
field() { sed -nE "$1" | head -n 1; }

# The soak. ----------------------------------------------------------------------------
if [ -n "$soak_minutes" ]; then
  echo "== soak: $soak_minutes min of the mixed routes, $soak_connections connections pausing ${soak_pause_ms} ms"
  echo "== $(nproc) CPUs; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "== start: $(proc)"
  printf '%-6s %10s %36s %10s %8s\n' minute req/s "memory, threads, descriptors" good bad
  total_bad=0
  for minute in $(seq "$soak_minutes"); do
    out=$(KIV_PAUSE_MS=$soak_pause_ms run_wrk "$soak_connections" 2 58s mixed)
    good=$(field 's/^Checked replies: ([0-9]+) good.*/\1/p' <<<"$out")
    bad=$(field 's/^Checked replies: [0-9]+ good, ([0-9]+) bad.*/\1/p' <<<"$out")
    rate=$(field 's/^Requests\/sec: *([0-9.]+).*/\1/p' <<<"$out")
    printf '%-6s %10s %36s %10s %8s\n' "$minute" "$rate" "$(proc)" "$good" "$bad"
    [ "$bad" = 0 ] || grep 'First bad' <<<"$out" || true
    total_bad=$((total_bad + bad))
  done
  echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg); server log $(du -h "$home/server.log" | cut -f1)"
  [ "$total_bad" = 0 ] || { echo "$total_bad replies were not ok" >&2; exit 1; }
  exit 0
fi

# The figures. -------------------------------------------------------------------------
echo "== note-app $("$bin" --version 2>/dev/null | head -n 1); SQLite; log filter $log"
echo "== $(nproc) CPUs; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
summary=()
for route in ping zones html save image thumbnail book; do
  out=$(run_wrk "$connections" "$threads" "$duration" "$route")
  summary+=("$(awk -v route="$route" '
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
    /Checked replies/ { bad = $5 }
    END { printf "%s %s %s %s %s\n", route, rps, p50, p99, bad }' <<<"$out")")
  grep -q 'First bad' <<<"$out" && grep 'First bad' <<<"$out" >&2
done
loaded="$(proc)"
raw_saves=$("$raw" "$home" "${duration%s}" "$blocks" | sed -nE 's/^raw saves\/s ([0-9.]+).*/\1/p')
sleep "$idle_after"
rested="$(proc)"
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== summary ($connections connections, $threads threads, $duration each; a save is 2 requests)"
printf '%s\n' "${summary[@]}" | awk -v raw="$raw_saves" '
  BEGIN { printf "%-10s %12s %9s %9s %6s\n", "route", "req/s", "p50", "p99", "bad" }
  { printf "%-10s %12s %9s %9s %6s\n", $1, $2, $3, $4, $5; rate[$1] = $2 }
  END {
    printf "note as HTML / ping: %.1f%% (goal 40%%)\n", 100 * rate["html"] / rate["ping"]
    printf "saves/s %.1f, raw SQLite %s: %.1f%% (goal 80%%)\n", rate["save"] / 2, raw,
      100 * rate["save"] / 2 / raw }'
echo "start to first answer (migrated database): $start_line (goal under 50 ms)"
echo "idle after start:        $idle (goal under 20 MiB)"
echo "after the load:          $loaded"
echo "after ${idle_after} s of rest:     $rested"
if printf '%s\n' "${summary[@]}" | awk '$5 != 0 { found = 1 } END { exit !found }'; then
  echo "some replies were not ok: the figures above are not valid" >&2
  exit 1
fi

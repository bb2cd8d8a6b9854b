#!/usr/bin/env bash
# Upload throughput of the local file store on loopback, and the cost of one thumbnail,
# run by hand (not in CI):
#   bash bench/storage/run.sh [path/to/note-app]
# Starts `note-app httpd` (a RelWithDebInfo build by default, built when missing) with a
# throwaway HOME and no configuration folder on a free 127.0.0.1 port, signs in as the
# local client, takes one upload token per file beforehand (tokens are valid for ten
# minutes), then uploads COUNT files of 1 MiB each with curl, first one after the other,
# then PARALLEL at a time, and prints MiB/s (file bytes over wall time, curl's start-up
# included). Every reply is checked for "code":"ok". Afterwards it runs thumbnail-bench:
# ms per 2000x1500 JPEG fitted into 320. The server is stopped at the end.
#
# Settings (environment):
#   COUNT=200  PARALLEL=4   files per run, uploads at once in the second run
#   LOG=warn                the server's log filter (KIVORA_LOG)
#   ROUNDS=30               thumbnails made by thumbnail-bench
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/bench/note-app/note-app}
thumb_bin=$root/build/bench/bench/storage/thumbnail-bench
count=${COUNT:-200}
parallel=${PARALLEL:-4}
log=${LOG:-warn}
rounds=${ROUNDS:-30}

source "$root/bench/lib/server.sh"
[ -x "$bin" ] && [ -x "$thumb_bin" ] || bench_build note-app thumbnail-bench
bench_need curl
bench_pick_port 20300 20400
bench_start_server "$bin" KIVORA_LOG="$log"
bench_sign_in

file=$home/payload.bin
head -c $((1024 * 1024)) /dev/urandom >"$file"

# One token per upload, taken before the clock starts: "key token" lines.
tokens() {
  for _ in $(seq "$1"); do
    curl -sS --max-time 10 -w "\n" -X POST -H "$auth" "$base/api/$zone/file/upload/token" |
      sed -nE 's/.*"key":"([^"]+)".*"token":"([^"]+)".*/\1 \2/p'
  done
}

upload_one() {  # key token
  local out
  out=$(curl -sS --max-time 30 -F "key=$1" -F "token=$2" -F "file=@$file;filename=payload.bin" \
    "$base/api/$zone/storage/local/upload")
  [[ $out == *'"code":"ok"'* ]] || { echo "upload failed: ${out:0:300}" >&2; return 1; }
}
export -f upload_one
export file base zone

run() {  # label parallelism
  local list=$home/tokens.$2
  tokens "$count" >"$list"
  [ "$(wc -l <"$list")" -eq "$count" ] || { echo "token requests failed" >&2; exit 1; }
  local start end
  start=$(date +%s.%N)
  xargs -P "$2" -L 1 bash -c 'upload_one "$0" "$1"' <"$list"
  end=$(date +%s.%N)
  awk -v n="$count" -v s="$start" -v e="$end" -v label="$1" \
    'BEGIN { t = e - s; printf "%-24s %4d files in %6.2f s: %7.1f MiB/s, %6.1f ms per file\n", label, n, t, n / t, 1000 * t / n * 1 }'
}

echo "== $(nproc) CPUs; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== upload of 1 MiB files over loopback (curl multipart, one process per file)"
run "one at a time" 1
run "$parallel at a time" "$parallel"
stored=$(find "$home" -path '*/upload/*' -type f | wc -l)
echo "== files stored: $stored (expected $((2 * count))); load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$stored" -eq $((2 * count)) ] || { echo "some uploads were not stored" >&2; exit 1; }

"$thumb_bin" "$rounds"

#!/usr/bin/env bash
# Load benchmark of the authenticated JSON API on loopback, run by hand (not in CI):
#   bash bench/api/run.sh [path/to/note-app]
# Starts `note-app httpd` (a RelWithDebInfo build by default, built when missing) with a
# throwaway HOME and no configuration folder on a free 127.0.0.1 port, signs in as the
# local client, then drives each route in turn with wrk over HTTP/1.1 keep-alive, in one
# run, sending the session token as a Bearer header. Prints requests per second, the
# 50/90/99% latencies and every route's rate as a share of the first route's (by default
# the zone list against /state/ping, which touches no database). Every reply is checked:
# status 200 and, for /api/ routes, "code":"ok" in the envelope (the API answers its
# errors with status 200). Each wrk run is bounded in time; the server is stopped at the
# end.
#
# Settings (environment):
#   DURATION=10s  THREADS=4  CONNECTIONS=64     the wrk run of each route
#   ROUTES="/state/ping /api/zone/list"         GET paths, space separated; the first is
#                                               the reference of the ratio
#   LOG=warn                                    the server's log filter (KIVORA_LOG);
#                                               LOG=default keeps the built-in filter,
#                                               which logs every statement
#   DATABASE_URL=                               a database to run against instead of the
#                                               SQLite file in the throwaway HOME
#   FRESH_DB=1                                  with a postgres:// DATABASE_URL and psql
#                                               at hand, run in a new database made for
#                                               the run and dropped afterwards
#
# Against PostgreSQL, with the throwaway server the test runner uses (as root; it is
# stopped and removed afterwards):
#   bash -c 'cleanup_hooks=(); trap "for h in \"\${cleanup_hooks[@]}\"; do eval \"\$h\"; done" EXIT
#            source scripts/test-servers/postgres.sh
#            DATABASE_URL=$KIV_TEST_PG_URL bash bench/api/run.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/api
bin=${1:-$root/build/bench/note-app/note-app}
duration=${DURATION:-10s}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
read -r -a routes <<<"${ROUTES:-/state/ping /api/zone/list}"
log=${LOG:-warn}
database_url=${DATABASE_URL:-}
fresh_db=${FRESH_DB:-1}
[ "${#routes[@]}" -gt 0 ] || { echo "ROUTES names no route" >&2; exit 1; }

source "$root/bench/lib/server.sh"
[ -x "$bin" ] || bench_build note-app
bench_need wrk curl
bench_pick_port 20200 20300

made_db=
admin_url=
drop_made_db() {
  [ -z "$made_db" ] || admin_psql -c "DROP DATABASE IF EXISTS $made_db" >/dev/null 2>&1
}
BENCH_CLEANUP=drop_made_db

# psql on the URL DATABASE_URL gave, with its password moved into the environment: a
# command line is visible to every local user.
admin_psql() {
  local url=$admin_url
  local -a pass=()
  if [[ $url =~ ^(postgres(ql)?://[^:/@]*):([^@/]*)@(.*)$ ]]; then
    local encoded=${BASH_REMATCH[3]}
    pass=(PGPASSWORD="$(printf '%b' "${encoded//%/\\x}")")
    url="${BASH_REMATCH[1]}@${BASH_REMATCH[4]}"
  fi
  env "${pass[@]}" psql -q -X -v ON_ERROR_STOP=1 "$url" "$@"
}

# A new database for the run: a kept one would hold a local client made with another
# run's password (kept in that run's throwaway HOME), and rows of earlier runs.
backend=sqlite
if [ -n "$database_url" ]; then
  backend=${database_url%%://*}
  if [[ $database_url =~ ^postgres(ql)?:// ]] && [ "$fresh_db" = 1 ] && command -v psql >/dev/null; then
    admin_url=$database_url
    made_db=kiv_bench_$$_$RANDOM
    admin_psql -c "CREATE DATABASE $made_db" >/dev/null
    database_url=$(sed -E "s#^(postgres(ql)?://[^/?]*)(/[^?]*)?#\\1/$made_db#" <<<"$database_url")
    backend="$backend (database $made_db, made for this run)"
  fi
fi

# The server sees only the settings of this run, not KIVORA_* of the caller's shell.
server_env=()
[ "$log" = default ] || server_env+=(KIVORA_LOG="$log")
[ -z "$database_url" ] || server_env+=(KIVORA_DATABASE_URL="$database_url")
bench_start_server "$bin" "${server_env[@]}"
bench_sign_in

# One request per route first: it shows a wrong route or a refused token before the run,
# and makes what a first call makes (the zone list makes the default zone).
for path in "${routes[@]}"; do
  body=$(curl -sS --max-time 10 -H "$auth" -w '\n%{http_code}' "$base$path")
  status=${body##*$'\n'}
  body=${body%$'\n'*}
  if [ "$status" != 200 ] || { [[ $path == /api/* ]] && [[ $body != *'"code":"ok"'* ]]; }; then
    echo "$path answers $status: ${body:0:300}" >&2
    exit 1
  fi
done

echo "== note-app $("$bin" --version 2>/dev/null | head -n 1); database $backend; log filter $log"
echo "== $(nproc) CPUs; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
summary=()
for path in "${routes[@]}"; do
  kind=plain
  [[ $path == /api/* ]] && kind=json
  echo "== GET $path ($threads threads, $connections connections, $duration)"
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --timeout 5s --latency -H "$auth" \
    -s "$here/check.lua" "$base$path" -- "$kind")
  grep -E 'Requests/sec|^ +(50|90|99)%|Non-2xx|errors|Checked replies|First bad' <<<"$out"
  summary+=("$(awk -v path="$path" '
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +90%/ { p90 = $2 } /^ +99%/ { p99 = $2 }
    /Checked replies/ { bad = $5 }
    END { printf "%s %s %s %s %s %s\n", path, rps, p50, p90, p99, bad }' <<<"$out")")
done
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg); server log $(du -h "$home/server.log" | cut -f1)"

echo "== summary ($connections connections, $threads threads, $duration each)"
printf '%s\n' "${summary[@]}" | awk '
  BEGIN { printf "%-28s %12s %9s %9s %9s %6s %9s\n", "route", "req/s", "p50", "p90", "p99", "bad", "ratio" }
  NR == 1 { first = $2 }
  { printf "%-28s %12s %9s %9s %9s %6s %9s\n", $1, $2, $3, $4, $5, $6,
      (first > 0 ? sprintf("%.3f", $2 / first) : "-") }'
# Figures of a run with failed replies measure the errors, not the route.
if printf '%s\n' "${summary[@]}" | awk '$6 != 0 { found = 1 } END { exit !found }'; then
  echo "some replies were not ok: the figures above are not valid" >&2
  exit 1
fi

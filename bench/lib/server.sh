# Shared steps of the load benchmarks (sourced by bench/*/run.sh, never run alone):
# build what is missing, start `note-app httpd` on a free loopback port with a throwaway
# HOME and none of the caller's KIVORA_* settings, sign in as the local client, stop it.
#
# After bench_start_server: $port, $base, $home (removed at exit), $pid.
# After bench_sign_in: $token, $auth (an Authorization header), $zone (the default zone).

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# bench_build <target>...: the RelWithDebInfo benchmark build of those targets.
bench_build() {
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  cmake -S "$bench_root" -B "$bench_root/build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKIV_TESTS=OFF -DKIV_BENCH=ON >/dev/null
  cmake --build "$bench_root/build/bench" -j"${BENCH_JOBS:-4}" --target "$@"
}

# bench_need <command>...: stops with a hint when one is missing.
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install $tool)" >&2; exit 1; }
  done
}

home=
pid=
# Extra clean-up of a script, run before the server's own (set BENCH_CLEANUP to a
# function name).
BENCH_CLEANUP=
bench_stop_server() {
  [ -z "$BENCH_CLEANUP" ] || "$BENCH_CLEANUP" || true
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
  [ -z "$home" ] || rm -rf "$home"
}
trap bench_stop_server EXIT

# bench_pick_port <first> <last>: the first port of the range nobody listens on.
bench_pick_port() {
  local candidate
  port=
  for candidate in $(seq "$1" "$2"); do
    if ! ss -ltn "sport = :$candidate" | grep -q LISTEN; then port=$candidate; break; fi
  done
  [ -n "$port" ] || { echo "no free port in $1-$2" >&2; exit 1; }
  base="http://127.0.0.1:$port"
}

# bench_home: the throwaway HOME (made once; the server starts from it, so no .env file
# of the checkout is read).
bench_home() {
  [ -n "$home" ] || home=$(mktemp -d)
}

# bench_start_server <note-app> [NAME=value]...: starts it on $port with those settings
# only, and waits for /state/ping (at most 10 s).
bench_start_server() {
  local bin=$1
  shift
  bench_home
  local -a unset_env=()
  local name
  while read -r name; do unset_env+=(-u "$name"); done < <(compgen -e | grep '^KIVORA_' || true)
  (cd "$home" && exec env "${unset_env[@]}" HOME="$home" KIVORA_CONF_DIR= \
    KIVORA_LISTEN="127.0.0.1:$port" "$@" "$bin" httpd) >"$home/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    curl -sf --max-time 1 "$base/state/ping" >/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! curl -sf --max-time 1 "$base/state/ping" >/dev/null; then
    echo "the server did not start; its log:" >&2
    tail -n 40 "$home/server.log" >&2
    exit 1
  fi
}

# bench_sign_in: the local client's session (it takes a loopback peer and a Host naming
# this machine) and its default zone.
bench_sign_in() {
  local reply
  reply=$(curl -sS --max-time 10 -X POST -H "Host: 127.0.0.1:$port" "$base/api/user/client/anonymous")
  token=$(sed -nE 's/.*"token":"([^"]+)".*/\1/p' <<<"$reply")
  if [ -z "$token" ] || [[ $reply != *'"code":"ok"'* ]]; then
    echo "signing in as the local client failed: $reply" >&2
    tail -n 20 "$home/server.log" >&2
    exit 1
  fi
  auth="Authorization: Bearer $token"
  zone=$(curl -sS --max-time 10 -H "$auth" "$base/api/zone/list" |
    sed -nE 's/.*"zones":\[\{[^}]*"id":"([^"]+)".*/\1/p')
  [ -n "$zone" ] || { echo "no zone in the zone list" >&2; exit 1; }
}

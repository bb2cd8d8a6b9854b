# Sourced by scripts/run-tests.sh: starts a throwaway PostgreSQL server on 127.0.0.1 for
# the suites labelled "pg", exports KIV_TEST_PG_URL (a superuser URL; each test makes and
# drops a database of its own) and KIV_TEST_PG_RESTART (a shell command that restarts the
# server on the same port and data, for tests that run alone), and registers the stop
# command in cleanup_hooks.
#
# Without the server binaries, or when not run as root (the server must run as the
# "postgres" user), nothing is started and the suites skip. A server that is installed
# but does not start fails the run: a silent skip would hide the suites from CI.

# shellcheck source=lib/free-port.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/free-port.bash"

kiv_pg_start() {
  local bindir
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ] || [ "$(id -u)" -ne 0 ] ||
     ! id postgres >/dev/null 2>&1; then
    echo "test-servers/postgres: no PostgreSQL server here (or not root); pg suites skip"
    return 0
  fi
  local dir port password=pgtestpw
  dir=$(mktemp -d /tmp/kiv-pg.XXXXXX)
  chmod 755 "$dir"
  chown postgres:postgres "$dir"
  echo "$password" >"$dir/pw"
  chown postgres "$dir/pw"
  # No fsync: the data is thrown away, and start-up and every commit get faster. A free
  # port can be taken by another run before the server binds it: up to three ports.
  local started=0 attempt
  if su postgres -s /bin/sh -c "$bindir/initdb -D $dir/data -U postgres -N \
        --auth=scram-sha-256 --pwfile=$dir/pw -E UTF8 --locale=C.UTF-8" >"$dir/initdb.log" 2>&1; then
    for attempt in 1 2 3; do
      port=$(kiv_free_port)
      if su postgres -s /bin/sh -c "$bindir/pg_ctl -D $dir/data -l $dir/server.log -w -t 30 \
            -o '-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off \
                -c synchronous_commit=off -c full_page_writes=off -c max_connections=300' start" \
            >/dev/null 2>&1; then
        started=1
        break
      fi
    done
  fi
  if [ "$started" -ne 1 ]; then
    echo "test-servers/postgres: the server did not start; see $dir" >&2
    cat "$dir/initdb.log" "$dir/server.log" >&2 2>/dev/null || true
    return 1
  fi
  cleanup_hooks+=("su postgres -s /bin/sh -c '$bindir/pg_ctl -D $dir/data -m immediate -w stop' >/dev/null 2>&1; rm -rf '$dir'")
  export KIV_TEST_PG_URL="postgres://postgres:$password@127.0.0.1:$port/postgres"
  # pg_ctl restart starts the server again with the options of its last start.
  export KIV_TEST_PG_RESTART="su postgres -s /bin/sh -c '$bindir/pg_ctl -D $dir/data -l $dir/server.log -w -t 30 -m fast restart'"
  echo "test-servers/postgres: listening on 127.0.0.1:$port"
}


kiv_pg_start

# Sourced by scripts/run-tests.sh: starts a throwaway MariaDB server on 127.0.0.1 for the
# suites labelled "mysql", exports KIV_TEST_MYSQL_URL (an account that may create
# databases and users; each test makes and drops a database of its own) and
# KIV_TEST_MYSQL_RESTART (a shell command that restarts the server on the same port and
# data, for tests that run alone), and registers the stop command in cleanup_hooks.
#
# Without the server binaries, or when not run as root, nothing is started and the
# suites skip. A server that is installed but does not start fails the run.

# shellcheck source=lib/free-port.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/free-port.bash"
# shellcheck source=lib/mariadb-server.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/mariadb-server.bash"

kiv_mariadb_start() {
  if ! command -v mariadbd >/dev/null 2>&1 || ! command -v mariadb-install-db >/dev/null 2>&1 ||
     [ "$(id -u)" -ne 0 ]; then
    echo "test-servers/mariadb: no MariaDB server here (or not root); mysql suites skip"
    return 0
  fi
  local dir port password=mytestpw
  dir=$(mktemp -d /tmp/kiv-my.XXXXXX)
  chmod 755 "$dir"
  if ! mariadb-install-db --no-defaults --user=root --datadir="$dir/data" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
    echo "test-servers/mariadb: mariadb-install-db failed; see $dir" >&2
    cat "$dir/install.log" >&2
    return 1
  fi
  # A free port can be taken by another run before the server binds it: up to three.
  local attempt
  for attempt in 1 2 3; do
    port=$(kiv_free_port)
    kiv_mariadbd_launch "$dir" "$port" && break
    kiv_mariadbd_stop "$dir" || true
  done
  if ! mariadb --no-defaults --socket="$dir/mysql.sock" -uroot -e \
      "CREATE USER 'kiv'@'127.0.0.1' IDENTIFIED BY '$password';
       GRANT ALL PRIVILEGES ON *.* TO 'kiv'@'127.0.0.1' WITH GRANT OPTION;" 2>"$dir/setup.log"; then
    echo "test-servers/mariadb: the server did not start; see $dir" >&2
    cat "$dir/setup.log" "$dir/error.log" >&2 2>/dev/null || true
    return 1
  fi
  cleanup_hooks+=("mariadb-admin --no-defaults --socket='$dir/mysql.sock' -uroot shutdown >/dev/null 2>&1; rm -rf '$dir'")
  export KIV_TEST_MYSQL_URL="mysql://kiv:$password@127.0.0.1:$port/"
  export KIV_TEST_MYSQL_RESTART="bash '$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib/restart-mariadb.bash' '$dir' '$port'"
  echo "test-servers/mariadb: listening on 127.0.0.1:$port"
}

kiv_mariadb_start

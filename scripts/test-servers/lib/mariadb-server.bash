# kiv_mariadbd_launch <dir> <port>: starts a throwaway mariadbd on 127.0.0.1:<port> over
# the data folder <dir>/data, detached from the caller's output (a test runner waits for
# its pipes to close), and waits until it answers, at most 15 seconds. Returns non-zero
# when it does not answer. Used to start the test server and to restart it.
kiv_mariadbd_launch() {
  local dir=$1 port=$2 i
  # Durability is not wanted for throwaway data: no flush per commit, no binary log.
  setsid mariadbd --no-defaults --user=root --datadir="$dir/data" --socket="$dir/mysql.sock" \
    --pid-file="$dir/mariadbd.pid" --bind-address=127.0.0.1 --port="$port" \
    --skip-name-resolve --log-error="$dir/error.log" --innodb-flush-log-at-trx-commit=0 \
    --innodb-doublewrite=0 --innodb-buffer-pool-size=64M --skip-log-bin \
    --max-connections=300 </dev/null >/dev/null 2>&1 &
  for i in $(seq 1 150); do
    if mariadb-admin --no-defaults --socket="$dir/mysql.sock" -uroot --silent ping \
        >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# kiv_mariadbd_stop <dir>: shuts the server of <dir> down and waits until it has gone.
kiv_mariadbd_stop() {
  local dir=$1 i
  mariadb-admin --no-defaults --socket="$dir/mysql.sock" -uroot shutdown >/dev/null 2>&1 || true
  for i in $(seq 1 150); do
    [ -e "$dir/mariadbd.pid" ] || return 0
    sleep 0.1
  done
  return 1
}

#!/usr/bin/env bash
# restart-mariadb.bash <dir> <port>: restarts the throwaway MariaDB test server that
# scripts/test-servers/mariadb.sh started (tests that survive a restart run it through
# KIV_TEST_MYSQL_RESTART). Returns when the server answers again.
set -euo pipefail
# shellcheck source=mariadb-server.bash
source "$(dirname "${BASH_SOURCE[0]}")/mariadb-server.bash"
kiv_mariadbd_stop "$1"
kiv_mariadbd_launch "$1" "$2"

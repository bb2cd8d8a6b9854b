#!/usr/bin/env bash
# Runs every CTest test of a build folder. Test servers (databases, sshd) that suites
# need are started here on loopback in throwaway folders and stopped on exit.
set -euo pipefail
build_dir=${1:-build/debug}
here=$(cd "$(dirname "$0")" && pwd)

cleanup_hooks=()
cleanup() {
  # Quiet, so the test runner's summary stays the last thing printed.
  for hook in "${cleanup_hooks[@]}"; do eval "$hook" >/dev/null 2>&1 || true; done
}
trap cleanup EXIT

# Each scripts/test-servers/*.sh is sourced; it may export connection settings and
# append to cleanup_hooks.
if [ -d "$here/test-servers" ]; then
  for s in "$here"/test-servers/*.sh; do
    [ -e "$s" ] || continue
    # shellcheck source=/dev/null
    source "$s"
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" --timeout 600

#!/usr/bin/env bash
# Runs every CTest test of a build folder. Test servers (databases, sshd) that suites
# need are started here on loopback in throwaway folders and stopped on exit.
#
#   run-tests.sh [<build folder> [<ThreadSanitizer build folder>]]
# TEST_JOBS sets how many tests run at once (default: one per logical CPU).
#
# With a second folder (a KIV_TSAN build of the target concurrency_tests), the tests
# labelled "concurrency" run there after the whole suite, and a last summary line counts
# both runs, so that whoever reads the last line reads about everything that ran.
set -euo pipefail
build_dir=${1:-build/debug}
tsan_dir=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "$tsan_dir" ]; then
  tsan_dir=$(cd "$tsan_dir" && pwd)
fi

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
if [ -z "$tsan_dir" ]; then
  ctest --output-on-failure -j"${TEST_JOBS:-$(nproc)}" --timeout 600
  exit 0
fi

logs=$(mktemp -d /tmp/kiv-tests.XXXXXX)
cleanup_hooks+=("rm -rf '$logs'")
status=0
ctest --output-on-failure -j"${TEST_JOBS:-$(nproc)}" --timeout 600 | tee "$logs/suite" || status=1

echo
echo "ThreadSanitizer: the tests labelled concurrency, in $tsan_dir"
# A report fails its test (exit code 66). Suppressions name library frames only.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$here/tsan.supp:second_deadlock_stack=1}
(cd "$tsan_dir" &&
  ctest -L concurrency --no-tests=error --output-on-failure -j"${TEST_JOBS:-$(nproc)}" --timeout 600) |
  tee "$logs/tsan" || status=1

# "<p>% tests passed, <failed> tests failed out of <total>" of each run; a run that
# printed none counts as one failed test.
total=0
failed=0
for run in suite tsan; do
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$run" |
    tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "the $run run printed no summary"
    total=$((total + 1))
    failed=$((failed + 1))
    status=1
    continue
  fi
  read -r run_failed run_total < <(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$line")
  total=$((total + run_total))
  failed=$((failed + run_failed))
done
percent=$(((total - failed) * 100 / total))
if [ "$failed" -gt 0 ] && [ "$percent" -eq 100 ]; then percent=99; fi
echo
echo "Both runs, the whole suite and the ThreadSanitizer tests:"
echo "$percent% tests passed, $failed tests failed out of $total"
exit "$status"

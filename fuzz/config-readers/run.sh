#!/usr/bin/env bash
# Fuzzes the readers of every format (or those named) side by side, one process each,
# for the given seconds, starting from the seed documents.
#   bash fuzz/config-readers/run.sh BUILD_DIR SECONDS [FORMAT...]
set -euo pipefail
build_dir=${1:-build/fuzz}
seconds=${2:-600}
shift $(( $# < 2 ? $# : 2 ))
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(json json5 ron toml yaml ini)
here=$(cd "$(dirname "$0")" && pwd)
pids=()
for format in "${formats[@]}"; do
  corpus="$build_dir/corpus/config-$format"
  artifacts="$build_dir/artifacts/config-$format/"
  mkdir -p "$corpus" "$artifacts"
  cp -n "$here/seeds/$format/"* "$corpus/"
  "$build_dir/fuzz/config-readers/config_${format}_fuzz" "$corpus" \
    -dict="$here/dicts/$format.dict" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts" \
    >"$build_dir/config-$format.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "config-${formats[$i]}: finding, see $build_dir/config-${formats[$i]}.log" >&2
    status=1
  fi
done
for format in "${formats[@]}"; do
  echo "== $format"
  grep -E "^#[0-9]+.*(DONE|INITED)|stat::" "$build_dir/config-$format.log" | tail -8 || true
done
exit $status
